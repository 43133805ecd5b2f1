// SPDX-License-Identifier: GPL-3.0-or-later
// travik-tool: reads Travik's log databases without a window and without
// changing them. German messages; exit 0 done, 1 bad data, 2 wrong call.

#include "logread/AtomicFile.h"
#include "tool/CommandLine.h"
#include "tool/Commands.h"

#include <QCoreApplication>
#include <QFile>

namespace {

QString overview()
{
    return QStringLiteral(
        "Aufruf: travik-tool BEFEHL [OPTIONEN] DATEI ...\n"
        "\n"
        "Liest Log-Datenbanken von Travik, ohne sie zu verändern – auch während Travik\n"
        "in sie schreibt.\n"
        "\n"
        "Befehle:\n"
        "  export DATEI         die Datensätze als CSV oder JSON-Zeilen\n"
        "  check DATEI          ist DATEI eine vollständige Log-Datenbank? Mit Zählung\n"
        "  stats DATEI          Anzahl, erste und letzte Zeit, Minimum, Maximum, Mittelwert\n"
        "  backup DATEI ZIEL    eine stimmige Kopie, auch während Travik schreibt\n"
        "  pg-create URI SCHEMA --name NAME\n"
        "                       ein Log auf einem PostgreSQL-Server und NAME.pglog dazu\n"
        "\n"
        "DATEI kann auch eine .pglog-Datei sein: dann wird das Log auf dem PostgreSQL-\n"
        "Server gelesen, den sie nennt.\n"
        "\n"
        "travik-tool BEFEHL --help zeigt die Optionen eines Befehls.\n"
        "\n"
        "Rückgabewert: 0 in Ordnung, 1 Datei fehlt, ist keine (vollständige)\n"
        "Log-Datenbank oder das Schreiben schlug fehl, 2 falscher Aufruf.\n");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("travik-tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TRAVIK_VERSION));
    logread::removeTemporaryFilesOnSignals();

    // Raw arguments: QCoreApplication leaves them alone, but file names are
    // taken as the file system encodes them.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QFile::decodeName(argv[i]);
    if (args.isEmpty()) {
        tool::printErr(QStringLiteral("travik-tool: Es fehlt der Befehl.\n\n") + overview());
        return tool::exitUsage;
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        if (!args.isEmpty() && command == QLatin1String("help")) {
            const QString of = args.first();
            if (of == QLatin1String("export"))
                return tool::printOut(tool::exportHelp()), tool::exitOk;
            if (of == QLatin1String("check"))
                return tool::printOut(tool::checkHelp()), tool::exitOk;
            if (of == QLatin1String("stats"))
                return tool::printOut(tool::statsHelp()), tool::exitOk;
            if (of == QLatin1String("backup"))
                return tool::printOut(tool::backupHelp()), tool::exitOk;
            if (of == QLatin1String("pg-create"))
                return tool::printOut(tool::pgCreateHelp()), tool::exitOk;
        }
        tool::printOut(overview());
        return tool::exitOk;
    }
    if (command == QLatin1String("--version")) {
        tool::printOut(QStringLiteral("travik-tool %1\n").arg(QStringLiteral(TRAVIK_VERSION)));
        return tool::exitOk;
    }
    if (command == QLatin1String("export"))
        return tool::exportCommand(args);
    if (command == QLatin1String("check"))
        return tool::checkCommand(args);
    if (command == QLatin1String("backup"))
        return tool::backupCommand(args);
    if (command == QLatin1String("stats"))
        return tool::statsCommand(args);
    if (command == QLatin1String("pg-create"))
        return tool::pgCreateCommand(args);
    tool::printErr(QStringLiteral("travik-tool: Unbekannter Befehl „%1“.\n\n").arg(command) +
                   overview());
    return tool::exitUsage;
}
