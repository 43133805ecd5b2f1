// SPDX-License-Identifier: GPL-3.0-or-later
#include "db/Dao.h"
#include "logread/AtomicFile.h"
#include "logread/LogReader.h"
#include "platform/Files.h"
#include "tool/CommandLine.h"
#include "tool/Commands.h"
#include "tool/Shared.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace tool {

// Copies a log database to a new file that appears under its final name only after it was checked.
// backupCommand() reads the arguments, then proves the source, lets destination() settle the
// target, copies into a temporary file and compares that with the source before committing. The
// steps run inside withRetries(), and a problem found on the way is thrown, so commit() isn't
// reached. The help text here states the same promises to the user and has to change along with
// the steps.
QString backupHelp()
{
    return QStringLiteral(
        "Aufruf: travik-tool backup DATEI ZIEL\n"
        "\n"
        "Legt eine stimmige Kopie der Log-Datenbank DATEI an, auch während Travik in sie\n"
        "schreibt: mit SQLites Online-Sicherung, in einem Zug aus einem Stand der Datei,\n"
        "samt den Datensätzen, die erst im Schreibprotokoll (-wal) stehen. Eine einfache\n"
        "Dateikopie kann dagegen einen halben Schreibvorgang erwischen.\n"
        "\n"
        "Die Kopie entsteht unter einem verborgenen Namen im Ordner von ZIEL, wird geprüft\n"
        "(wie travik-tool check), auf den Datenträger geschrieben und erst dann unter ZIEL\n"
        "abgelegt. Ist ZIEL ein Ordner, heißt die Kopie darin wie DATEI.\n"
        "\n"
        "Eine vorhandene Datei ZIEL wird nie ersetzt, ebenso wenig, wenn neben ZIEL noch\n"
        "Nebendateien von SQLite liegen (ZIEL-wal, ZIEL-shm, ZIEL-journal): SQLite würde sie\n"
        "beim Öffnen der Kopie auf diese anwenden. Bitte dann einen neuen Namen wählen.\n"
        "DATEI wird nur gelesen, nie verändert.\n"
        "\n"
        "Optionen:\n"
        "  -h, --help  diese Hilfe\n"
        "\n"
        "Rückgabewert: 0 Kopie angelegt und geprüft, 1 DATEI fehlt, ist keine vollständige\n"
        "Log-Datenbank, ZIEL gibt es schon oder das Schreiben schlug fehl; 2 falscher Aufruf.\n");
}

namespace {

QString shown(const QString& path)
{
    return QStringLiteral("„") + QDir::toNativeSeparators(path) + QStringLiteral("“");
}

bool taken(const QString& path)
{
    struct stat st;
    // lstat looks at the link itself, so a symbolic link pointing nowhere counts as taken too.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString destination(const QString& dest, const logread::LogReader& reader)
{
    // Made absolute and cleaned first, so the checks, the messages and the side file names below
    // all work with one spelling of the path.
    QString target = QDir::cleanPath(QFileInfo(dest).absoluteFilePath());
    // With /data/log.db as source and the folder /backup as target, this gives /backup/log.db. The
    // checks that follow apply to that file, not to the folder.
    if (QFileInfo(target).isDir())
        target = QDir(target).filePath(QFileInfo(reader.path()).fileName());
    if (taken(target))
        throw dao::Error(QStringLiteral("Das Ziel %1 gibt es bereits; travik-tool backup ersetzt "
                                        "keine vorhandene Datei. Bitte einen neuen Namen wählen.")
                             .arg(shown(target)));
    // Looked for even though the target itself is free: a leftover log.db-wal beside a new log.db
    // would be taken as belonging to it.
    for (const QString& ending : sqliteSideFileEndings())
        if (taken(target + ending))
            throw dao::Error(QStringLiteral("Neben dem Ziel %1 liegt noch %2; SQLite würde es "
                                            "beim Öffnen auf die Kopie anwenden. Bitte einen "
                                            "neuen Namen wählen oder die alte Datei entfernen.")
                                 .arg(shown(target), shown(target + ending)));
    return target;
}

} // namespace

int backupCommand(const QStringList& args)
{
    return runCommand(QStringLiteral("backup"), [&] {
        const Arguments a = parseArguments(args, KnownOptions{{}, {QStringLiteral("--help")}});
        // Answered before the arguments are counted, so --help works without DATEI and ZIEL.
        if (a.has(QStringLiteral("--help"))) {
            printOut(backupHelp());
            return int(exitOk);
        }
        if (a.positional.size() < 2)
            throw UsageError{a.positional.isEmpty()
                                 ? QStringLiteral("Es fehlen DATEI und ZIEL.")
                                 : QStringLiteral("Es fehlt das ZIEL der Kopie.")};
        if (a.positional.size() > 2)
            throw UsageError{
                QStringLiteral("Nur DATEI und ZIEL, nicht auch „%1“.").arg(a.positional[2])};

        // Declared outside the lambda because the message at the end needs them; a repeated
        // attempt overwrites what an earlier one left.
        QString target;
        qint64 digital = 0, analog = 0;
        // Everything an attempt uses is made inside, so a repetition starts with a fresh reader,
        // target check and temporary file.
        withRetries([&] {
            logread::LogReader reader(a.positional[0]);
            // Stands before the target is settled and the temporary file set up, so an unusable
            // source ends the attempt without a copy being started.
            reader.prove();
            target = destination(a.positional[1], reader);
            // destination() found the name free, but another program may take it while the copy
            // runs; hence Refuse here as well.
            logread::AtomicFile file(target, logread::AtomicFile::Existing::Refuse);
            reader.copyInto(file.temporaryPath());
            {
                // The copy is checked as check would: whole, and the same records.
                logread::LogReader copy(file.temporaryPath());
                // The block closes the copy's reader before commit(), so this process no longer
                // has the database open when the file gets its final name.
                const QStringList problems = copy.integrityProblems();
                if (!problems.isEmpty())
                    throw dao::Error(
                        QStringLiteral("Die Kopie von %1 ist nicht in Ordnung (%2); "
                                       "sie wurde verworfen.")
                            .arg(shown(reader.path()), problems.join(QStringLiteral("; "))));
                copy.prove();
                const auto d = copy.keyRange(logread::Table::Digital);
                const auto an = copy.keyRange(logread::Table::Analog);
                // Compares the key ranges of both tables, not the contents of each record. A
                // difference in either one throws, and the copy is not committed.
                if (!(d == reader.keyRange(logread::Table::Digital)) ||
                    !(an == reader.keyRange(logread::Table::Analog)))
                    throw dao::Error(QStringLiteral("Die Kopie von %1 enthält nicht dieselben "
                                                    "Datensätze; sie wurde verworfen.")
                                         .arg(shown(reader.path())));
                copy.confirmUnchanged();
                digital = d.count;
                analog = an.count;
            }
            // The source is confirmed last, after the comparison has read from it again; if this
            // throws, the target name stays unused.
            reader.confirmUnchanged();
            file.commit();
            return 0;
        });
        // Reached only after commit(), so the counts printed are those read from the copy that now
        // stands at the target.
        printOut(QStringLiteral("Kopie: %1\n%2 Datensätze digital, %3 analog; geprüft: "
                                "vollständige Log-Datenbank.\n")
                     .arg(QDir::toNativeSeparators(target), germanNumber(digital),
                          germanNumber(analog)));
        return int(exitOk);
    });
}

} // namespace tool
