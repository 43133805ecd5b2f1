// SPDX-License-Identifier: GPL-3.0-or-later
#include "db/Dao.h"
#include "logread/AtomicFile.h"
#include "logread/LogReader.h"
#include "logread/RecordWriter.h"
#include "tool/CommandLine.h"
#include "tool/Commands.h"
#include "tool/Shared.h"

#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

// Writes the chosen records of one log database as CSV or JSON lines, to standard output or to a
// file that appears only when it is complete. parse turns the arguments into a filter and write
// options before any file is opened. Each attempt inside withRetries then opens a reader, proves
// the structure, checks the filter and the target, and copies record after record from a cursor to
// a writer. The log must be confirmed unchanged before the output file is committed. Output that
// has already reached standard output rules out another attempt.
QString exportHelp()
{
    return QStringLiteral(
        "Aufruf: travik-tool export DATEI [OPTIONEN]\n"
        "\n"
        "Gibt die Datensätze der Log-Datenbank DATEI als CSV aus (RFC 4180, UTF-8, mit\n"
        "Kopfzeile), Tabelle für Tabelle (digital zuerst) in der Reihenfolge ihrer\n"
        "Schlüssel. DATEI wird nur gelesen, nie verändert; schreibt Travik gerade hinein,\n"
        "sind auch die neuesten Datensätze dabei.\n"
        "\n"
        "Spalten: Tabelle (digital oder analog), Schluessel, Messreihe, Ereignis,\n"
        "Wert (nur analog), Zeit (wie gespeichert, Ortszeit) und Zeit_ISO (ISO 8601 mit\n"
        "Abstand zu UTC, etwa 2026-10-25T02:30:00+02:00).\n"
        "\n"
        "Optionen:\n"
        "  --table digital|analog|all  nur diese Tabelle (Vorgabe: all)\n"
        "  --series N[,M...]           nur diese Messreihen\n"
        "  --channel NAME              nur dieser Kanal (Ereignis, genau so geschrieben)\n"
        "  --from ZEIT                 nur Datensätze ab ZEIT (einschließlich)\n"
        "  --to ZEIT                   nur Datensätze bis ZEIT (einschließlich)\n"
        "  --utc                       Zeit_ISO in UTC, etwa 2026-10-25T00:30:00Z\n"
        "  --format csv|jsonl          CSV (Vorgabe) oder ein JSON-Objekt je Zeile\n"
        "  --excel                     Semikolon, Dezimalkomma und UTF-8-BOM: so öffnen\n"
        "                              deutsche Tabellenkalkulationen die Datei ohne Nachfrage\n"
        "  -o, --output DATEI          in DATEI statt auf die Standardausgabe; DATEI erscheint\n"
        "                              erst, wenn alles geschrieben ist, und ersetzt dann eine\n"
        "                              vorhandene Datei (nie eine Datenbank)\n"
        "  -h, --help                  diese Hilfe\n"
        "\n"
        "ZEIT: 2026-10-25, 2026-10-25 02:30, 2026-10-25T02:30:00, jeweils auch mit Abstand\n"
        "zu UTC (Z, +01:00), oder 25.10.2026 02:30:00. Ein Tag ohne Uhrzeit meint bei --from\n"
        "seinen Beginn, bei --to sein Ende. Eine Ortszeit ohne Abstand in der Stunde, die\n"
        "bei der Umstellung auf Winterzeit doppelt vorkommt, meint ihr erstes Vorkommen.\n"
        "\n"
        "Zeitumstellung: Der Abstand zu UTC kommt aus den Zeitzonenregeln des Systems (TZ).\n"
        "In der doppelten Stunde entscheidet die Reihenfolge der Schlüssel: der erste\n"
        "Durchgang erhält die Sommerzeit (+02:00), der zweite die Winterzeit (+01:00). Eine\n"
        "Zeit, die es wegen der Umstellung auf Sommerzeit nicht gibt (02:30 am Tag der\n"
        "Umstellung), gilt mit dem Abstand vor der Umstellung: 02:30+01:00, also 01:30 UTC.\n"
        "Datensätze ohne gültige Zeit haben ein leeres Zeit_ISO und fallen bei --from und\n"
        "--to heraus.\n"
        "\n"
        "Rückgabewert: 0 fertig, 1 Datei fehlt, ist keine Log-Datenbank, Messreihe oder\n"
        "Kanal gibt es nicht, oder die Ausgabe ließ sich nicht schreiben; 2 falscher Aufruf.\n");
}

namespace {

// Filled once by parse and then only read, so every attempt works with the same choices.
struct ExportOptions
{
    QString file;
    logread::RecordFilter filter;
    logread::WriteOptions write;
    QString output; // empty: standard output
};

// Everything that can be judged without the database is refused here as a UsageError, exit code 2.
// Whether a series or channel exists needs the open log and is left to checkFilterExists, which
// ends with exit code 1.
ExportOptions parse(const QStringList& args, logread::LocalZone& zone)
{
    const Arguments a = parseArguments(
        args, KnownOptions{
                  {QStringLiteral("--table"), QStringLiteral("--series"), QStringLiteral("--from"),
                   QStringLiteral("--to"), QStringLiteral("--channel"), QStringLiteral("--format"),
                   QStringLiteral("--output")},
                  {QStringLiteral("--utc"), QStringLiteral("--excel"), QStringLiteral("--help")}});
    ExportOptions o;
    o.file = theLogFile(a);
    if (a.values.contains(QStringLiteral("--table")))
        parseTableOption(a.values.value(QStringLiteral("--table")), &o.filter);
    if (a.values.contains(QStringLiteral("--series"))) {
        const QString v = a.values.value(QStringLiteral("--series"));
        // Spaces around a number are allowed, so "3, 5" gives 3 and 5. An empty part is no number,
        // so "3,,5" and "3," are refused, and the message quotes the whole value.
        for (const QString& part : v.split(QLatin1Char(','))) {
            bool ok = false;
            const qint64 n = part.trimmed().toLongLong(&ok);
            if (!ok)
                throw UsageError{QStringLiteral("--series erwartet ganze Zahlen, durch Kommas "
                                                "getrennt (etwa 3 oder 3,5), nicht „%1“.")
                                     .arg(v)};
            o.filter.series.push_back(n);
        }
    }
    if (a.values.contains(QStringLiteral("--channel"))) {
        o.filter.channel = a.values.value(QStringLiteral("--channel"));
        if (o.filter.channel->isEmpty())
            throw UsageError{QStringLiteral("--channel erwartet einen Kanalnamen.")};
    }
    // The false here and the true for --to choose which end of a day is meant when no time is
    // given. With both options set to 2026-10-25 the filter covers that whole day.
    if (a.values.contains(QStringLiteral("--from")))
        o.filter.fromUtc = parseTimeOption(QStringLiteral("--from"),
                                           a.values.value(QStringLiteral("--from")), false, zone);
    if (a.values.contains(QStringLiteral("--to")))
        o.filter.toUtc = parseTimeOption(QStringLiteral("--to"),
                                         a.values.value(QStringLiteral("--to")), true, zone);
    // Both ends are compared in UTC, so they may be written with different offsets. Equal ends are
    // allowed, because both are inclusive and can match records of exactly that time.
    if (o.filter.fromUtc && o.filter.toUtc && *o.filter.fromUtc > *o.filter.toUtc)
        throw UsageError{QStringLiteral("--from liegt nach --to: so gibt es keinen Datensatz.")};
    if (a.values.contains(QStringLiteral("--format"))) {
        const QString f = a.values.value(QStringLiteral("--format"));
        if (f == QLatin1String("jsonl"))
            o.write.format = logread::WriteOptions::Format::Jsonl;
        else if (f != QLatin1String("csv"))
            throw UsageError{
                QStringLiteral("--format erwartet csv oder jsonl, nicht „%1“.").arg(f)};
    }
    o.write.utc = a.has(QStringLiteral("--utc"));
    o.write.excel = a.has(QStringLiteral("--excel"));
    // Needs the format decided above, so it has to stay after that step; --excel without --format
    // passes because CSV is the default.
    if (o.write.excel && o.write.format != logread::WriteOptions::Format::Csv)
        throw UsageError{QStringLiteral("--excel gilt nur für CSV, nicht für --format jsonl.")};
    o.output = a.values.value(QStringLiteral("--output"));
    // value() gives an empty string both for a missing option and for an empty one, and an empty
    // output later means standard output. Asking contains() as well keeps "--output=" from
    // silently writing there.
    if (a.values.contains(QStringLiteral("--output")) && o.output.isEmpty())
        throw UsageError{QStringLiteral("-o erwartet einen Dateinamen.")};
    // Has to follow the test for an empty name: "-" is turned into the same empty string that
    // stands for standard output, and would otherwise be refused.
    if (o.output == QLatin1String("-"))
        o.output.clear();
    return o;
}

QString shown(const QString& path)
{
    return QStringLiteral("„") + QDir::toNativeSeparators(path) + QStringLiteral("“");
}

// Where the output goes, once it is known that it may: never the log, its side
// files, another database, a folder or a device.
QString outputTarget(const QString& output, const logread::LogReader& reader)
{
    // The path is made absolute and freed of "." and ".." so that it can be compared as text with
    // the path of the reader.
    QString target = QDir::cleanPath(QFileInfo(output).absoluteFilePath());
    QFileInfo fi(target);
    // exists() follows the link, so a link that leads nowhere keeps its own path as the target.
    if (fi.isSymLink() && fi.exists())
        target = fi.canonicalFilePath(); // the file the link names is replaced, not the link
    // Compares names, not files, and so also protects side files that do not exist at the moment:
    // for a log /d/log.db the target /d/log.db-wal is refused even if there is no such file yet.
    // The empty suffix stands for the log itself.
    for (const QString& own :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        if (target == reader.path() + own)
            throw dao::Error(QStringLiteral("Die Ausgabe %1 wäre die Log-Datenbank selbst oder "
                                            "eine ihrer Nebendateien; sie wird nicht "
                                            "überschrieben.")
                                 .arg(shown(target)));
    struct stat st, log;
    // Without a result from stat, usually because nothing has that name yet, there is no existing
    // file for the tests below to look at.
    if (::stat(QFile::encodeName(target).constData(), &st) != 0)
        return target;
    // Device and inode together identify a file whatever it is called. This catches a hard link to
    // the log or another path to it, which the comparison of names above lets through.
    if (::stat(QFile::encodeName(reader.path()).constData(), &log) == 0 &&
        st.st_dev == log.st_dev && st.st_ino == log.st_ino)
        throw dao::Error(QStringLiteral("Die Ausgabe %1 ist die Log-Datenbank selbst; sie wird "
                                        "nicht überschrieben.")
                             .arg(shown(target)));
    if (S_ISDIR(st.st_mode))
        throw dao::Error(QStringLiteral("Die Ausgabe %1 ist ein Ordner; -o erwartet einen "
                                        "Dateinamen.")
                             .arg(shown(target)));
    // Refuses devices, pipes and sockets, /dev/null among them. It comes before startsAsSqlite, so
    // that only ordinary files are looked into.
    if (!S_ISREG(st.st_mode))
        throw dao::Error(QStringLiteral("Die Ausgabe %1 ist keine gewöhnliche Datei; für die "
                                        "Standardausgabe -o weglassen.")
                             .arg(shown(target)));
    if (startsAsSqlite(target))
        throw dao::Error(QStringLiteral("Die Ausgabe %1 ist eine SQLite-Datenbank; sie wird "
                                        "nicht durch die Ausgabe ersetzt.")
                             .arg(shown(target)));
    return target;
}

// A series or channel asked for must be in at least one of the tables read.
void checkFilterExists(logread::LogReader& reader, const logread::RecordFilter& filter)
{
    // The filter must have at least one table switched on: the wording below takes tables[0] and,
    // unless there is exactly one table, tables[1] too.
    std::vector<logread::Table> tables;
    if (filter.digital)
        tables.push_back(logread::Table::Digital);
    if (filter.analog)
        tables.push_back(logread::Table::Analog);
    // "in tab_Digital von „log“ nicht" / "in „log“ weder in tab_Digital noch in tab_Analog"
    const QString where = tables.size() == 1
                              ? QStringLiteral("in %1 von %2 nicht")
                                    .arg(logread::tableName(tables[0]), shown(reader.path()))
                              : QStringLiteral("in %1 weder in %2 noch in %3")
                                    .arg(shown(reader.path()), logread::tableName(tables[0]),
                                         logread::tableName(tables[1]));
    // Each series must exist by itself. With both tables chosen, series 7 found only in tab_Analog
    // is enough, but for "7,99" a missing 99 ends the export instead of quietly giving fewer
    // records.
    for (qint64 s : filter.series) {
        bool found = false;
        // Once found is true, the || no longer calls hasSeries, so the second table is not
        // searched in vain.
        for (logread::Table t : tables)
            found = found || reader.hasSeries(t, s);
        if (!found)
            throw dao::Error(
                QStringLiteral("Die Messreihe %1 gibt es %2.").arg(QString::number(s), where));
    }
    if (filter.channel) {
        bool found = false;
        for (logread::Table t : tables)
            found = found || reader.hasChannel(t, *filter.channel);
        if (!found)
            throw dao::Error(
                QStringLiteral("Den Kanal „%1“ gibt es %2.").arg(*filter.channel, where));
    }
}

} // namespace

// The value of the lambda given to withRetries becomes the exit code, unless an exception reaches
// runCommand first.
int exportCommand(const QStringList& args)
{
    return runCommand(QStringLiteral("export"), [&] {
        // Looks at the raw arguments before parse, so the help also appears when DATEI is missing
        // or another option is wrong.
        if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
            printOut(exportHelp());
            return int(exitOk);
        }
        logread::LocalZone zone;
        const ExportOptions o = parse(args, zone);
        // Lives outside the attempts and is set only at the end of a successful one, so it never
        // holds the count of an attempt that was given up.
        qint64 written = 0;
        const int rc = withRetries([&] {
            logread::LogReader reader(o.file);
            // Structure and filter are checked before any output is opened, so a wrong file or a
            // mistyped channel neither creates a file nor writes a header line.
            reader.prove();
            checkFilterExists(reader, o.filter);
            // The order of these two matters: locals are destroyed in reverse, so the sink goes
            // before the file whose descriptor it uses.
            std::unique_ptr<logread::AtomicFile> file;
            std::unique_ptr<logread::FdSink> sink;
            if (!o.output.isEmpty()) {
                file = std::make_unique<logread::AtomicFile>(
                    outputTarget(o.output, reader), logread::AtomicFile::Existing::Replace);
                sink = std::make_unique<logread::FdSink>(file->fd(), shown(file->target()));
            } else {
                // Descriptor 1 is written directly, past the buffer of stdout. Nothing on this
                // path uses printOut, so the two cannot get mixed up.
                sink = std::make_unique<logread::FdSink>(1, QStringLiteral("die Standardausgabe"));
            }
            logread::RecordWriter writer(*sink, o.write);
            try {
                logread::RecordCursor cursor(reader, o.filter);
                writer.begin();
                while (cursor.next())
                    writer.write(cursor.record());
                writer.finish();
                // Stands after the last read and before commit, so a file assembled from two
                // states of the log never takes the place of the target.
                reader.confirmUnchanged();
            } catch (const logread::FileChanged& e) {
                // Bytes already on standard output cannot be taken back.
                if (!file && sink->written() > 0)
                    throw dao::Error(e.message() +
                                     QStringLiteral(" Die Ausgabe ist deshalb nicht verlässlich; "
                                                    "bitte den Export wiederholen."));
                // Reached with an output file, or with standard output still untouched. Both can
                // start over, so FileChanged goes on to withRetries. Otherwise the dao::Error
                // thrown above ends the command, since a second attempt would append another copy
                // behind the first.
                throw;
            } catch (const dao::Error& e) {
                // No new attempt follows in this case; the addition only warns that what was
                // already passed on stops short. For a file it would mislead, because the target
                // has not been replaced.
                if (!file && sink->written() > 0)
                    throw dao::Error(e.message() +
                                     QStringLiteral(" Die Ausgabe ist unvollständig."));
                throw;
            }
            // The new file takes its final name only here, after every record is written and the
            // log is confirmed; any exception before this skips the step.
            if (file)
                file->commit();
            written = writer.written();
            return int(exitOk);
        });
        // An empty selection is a success with exit code 0. The note goes to standard error, so a
        // program reading the output gets nothing but CSV or JSON lines.
        if (rc == exitOk && written == 0)
            printErr(o.write.format == logread::WriteOptions::Format::Csv
                         ? QStringLiteral("travik-tool export: Hinweis: Keine Datensätze passen "
                                          "zur Auswahl; ausgegeben ist nur die Kopfzeile.\n")
                         : QStringLiteral("travik-tool export: Hinweis: Keine Datensätze passen "
                                          "zur Auswahl.\n"));
        return rc;
    });
}

} // namespace tool
