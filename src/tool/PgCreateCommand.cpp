// SPDX-License-Identifier: GPL-3.0-or-later
// travik-tool pg-create: a log database on a PostgreSQL server, and the
// .pglog file in the data folder that names it.
#include "db/LogLayout.h"
#include "pg/PgLogFile.h"
#include "pg/PgSchema.h"
#include "platform/DataFolder.h"
#include "tool/CommandLine.h"
#include "tool/Commands.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace tool {

QString pgCreateHelp()
{
    return QStringLiteral(
        "Aufruf: travik-tool pg-create URI SCHEMA --name NAME [--names N1 N2 N3 N4 N5 N6 N7]\n"
        "                              [--folder ORDNER]\n"
        "\n"
        "Legt auf dem PostgreSQL-Server, den URI nennt, ein Log an: das Schema SCHEMA mit\n"
        "den Tabellen tab_Analog, tab_Digital und tab_Namen, trägt es in die Sichten\n"
        "travik.alle_analog und travik.alle_digital ein und schreibt NAME.pglog in den\n"
        "Ordner Datenbanken. Ein vorhandenes Schema oder eine vorhandene Datei bleibt\n"
        "unverändert; dann wird nichts angelegt.\n"
        "\n"
        "  URI              etwa postgresql://travik@db.example.org/labor?sslmode=verify-full;\n"
        "                   ohne Passwort: das steht in ~/.pgpass (oder PGPASSFILE)\n"
        "  SCHEMA           Kleinbuchstaben, Ziffern und _, etwa bank3\n"
        "  --name NAME      der Name der Datei (NAME.pglog)\n"
        "  --names ...      die sieben Kanalnamen: Analog 1 und 2, Digital 1 bis 5\n"
        "                   (ohne: Analog1, Analog2, Digital1 ... Digital5)\n"
        "  --folder ORDNER  statt des Ordners Datenbanken, den Travik verwendet\n");
}

namespace {

bool installedHere()
{
#ifdef TRAVIK_INSTALL_BINDIR
    return QDir(QCoreApplication::applicationDirPath()).canonicalPath() ==
           QDir(QStringLiteral(TRAVIK_INSTALL_BINDIR)).canonicalPath();
#else
    return false;
#endif
}

// The folder travik itself uses, from wherever this program lies.
QString travikDataFolder()
{
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("travik"));
    const QString user = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCoreApplication::setApplicationName(name);
    return resolveDataFolder(installedHere() ? QString() : QCoreApplication::applicationDirPath(),
                             user);
}

} // namespace

int pgCreateCommand(const QStringList& given)
{
    return runCommand(QStringLiteral("pg-create"), [&]() -> int {
        QStringList args = given;
        QStringList names = LogLayout::defaultNames();
        const int at = args.indexOf(QStringLiteral("--names"));
        if (at >= 0) {
            int given = 0;
            while (at + 1 + given < args.size() && given < LogLayout::nameRows &&
                   !args[at + 1 + given].startsWith(QLatin1String("--")))
                ++given;
            if (given < LogLayout::nameRows)
                throw UsageError{
                    QStringLiteral("--names erwartet sieben Namen, hier stehen %1.").arg(given)};
            names = args.mid(at + 1, LogLayout::nameRows);
            args.erase(args.begin() + at, args.begin() + at + 1 + LogLayout::nameRows);
        }
        const Arguments a =
            parseArguments(args, {{QStringLiteral("--name"), QStringLiteral("--folder")},
                                  {QStringLiteral("--help")}});
        if (a.has(QStringLiteral("--help"))) {
            printOut(pgCreateHelp());
            return exitOk;
        }
        if (a.positional.size() != 2)
            throw UsageError{QStringLiteral("pg-create erwartet URI und SCHEMA.")};
        if (!a.values.contains(QStringLiteral("--name")))
            throw UsageError{QStringLiteral("Es fehlt --name NAME, der Name der .pglog-Datei.")};
        QString fileName = a.values.value(QStringLiteral("--name"));
        if (!pg::isServerLogPath(fileName))
            fileName += QLatin1String(pg::kLogFileSuffix);
        const QString folder = a.values.contains(QStringLiteral("--folder"))
                                   ? a.values.value(QStringLiteral("--folder"))
                                   : travikDataFolder();
        const QString error =
            pg::createServerLog(folder, fileName, a.positional[0], a.positional[1], names);
        if (!error.isEmpty()) {
            printErr(QStringLiteral("travik-tool pg-create: %1\n").arg(error));
            return exitBad;
        }
        printOut(QStringLiteral("Das Log %1 ist angelegt: Schema %2, Datei %3.\n")
                     .arg(fileName, a.positional[1],
                          QDir::toNativeSeparators(folder + QLatin1Char('/') + fileName)));
        return exitOk;
    });
}

} // namespace tool
