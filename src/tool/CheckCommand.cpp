// SPDX-License-Identifier: GPL-3.0-or-later
#include "db/Dao.h"
#include "logread/LogReader.h"
#include "tool/CommandLine.h"
#include "tool/Commands.h"
#include "tool/Shared.h"

#include <QDir>
#include <algorithm>

namespace tool {

// Reads one log database without changing it and tells whether it is whole. checkCommand gathers a
// report and a list of reasons inside withRetries: the integrity check first, then the structure
// and, if that holds, a summary of each table, which tableReport and keyGaps turn into German
// text. Nothing of the report is printed until an attempt has run through, so an abandoned one
// leaves no trace. The report then goes to standard output, the reasons go to standard error, and
// the exit code depends on whether there are reasons.
QString checkHelp()
{
    return QStringLiteral(
        "Aufruf: travik-tool check DATEI\n"
        "\n"
        "Prüft, ob DATEI eine vollständige Log-Datenbank ist: PRAGMA integrity_check, die\n"
        "drei Tabellen tab_Analog, tab_Digital und tab_Namen in ihrem Aufbau, keine\n"
        "Auslöser (Trigger), jede Tabelle an beiden Enden lesbar – dieselbe Prüfung, die\n"
        "Travik vor dem ersten Schreiben macht. Dazu zählt es Datensätze, Messreihen und\n"
        "Kanäle, nennt die erste und letzte Zeit und die Lücken in den Schlüsseln\n"
        "(Datensätze, die gelöscht wurden). DATEI wird nur gelesen, nie verändert.\n"
        "\n"
        "Der Bericht steht auf der Standardausgabe, die Gründe, warum DATEI keine\n"
        "vollständige Log-Datenbank ist, auf der Standardfehlerausgabe. Lücken und\n"
        "ungültige Zeiten sind Hinweise; die Datei bleibt dabei vollständig.\n"
        "\n"
        "Optionen:\n"
        "  --utc       Zeiten in UTC statt mit dem Abstand der Ortszeit\n"
        "  -h, --help  diese Hilfe\n"
        "\n"
        "Rückgabewert: 0 vollständige Log-Datenbank, 1 nicht (oder nicht lesbar),\n"
        "2 falscher Aufruf.\n");
}

namespace {

// Gaps 5 to 5 and 8 to 10, with gapCount 2 and missing 4, give "2 (4 Schlüssel fehlen: 5, 8 bis
// 10)".
QString keyGaps(const logread::KeySummary& k)
{
    if (k.gapCount == 0)
        return QStringLiteral("keine");
    QStringList parts;
    for (const logread::KeySummary::Gap& g : k.gaps)
        parts << (g.from == g.to ? QString::number(g.from)
                                 : QStringLiteral("%1 bis %2").arg(g.from).arg(g.to));
    // The list may hold fewer gaps than gapCount says; the dots then show that it is cut.
    if (k.gapCount > qint64(k.gaps.size()))
        parts << QStringLiteral("…");
    return QStringLiteral("%1 (%2 Schlüssel fehlen: %3)")
        .arg(germanNumber(k.gapCount), germanNumber(k.missing), parts.join(QStringLiteral(", ")));
}

QString tableReport(logread::Table t, const logread::LogReader::TableSummary& s, bool utc,
                    bool server)
{
    const std::vector<logread::SeriesSummary> series = logread::LogReader::seriesOf(s);
    // A series cell need not hold an integer. Only integers can go into rangesText; the rest are
    // counted and shown as "ohne Zahl", so the total before the brackets covers both kinds.
    QList<qint64> numbers;
    int otherSeries = 0;
    for (const logread::SeriesSummary& x : series) {
        if (x.seriesKind == logread::Cell::Integer)
            numbers << x.series;
        else
            ++otherSeries;
    }
    // Several groups can name the same channel; each name is kept once, in the order of its first
    // group.
    QStringList channels;
    for (const logread::GroupSummary& g : s.groups)
        if (!channels.contains(g.channel))
            channels << g.channel;
    const logread::KeySummary& k = s.keys;
    QString out =
        QStringLiteral("%1: %2 Datensätze").arg(logread::tableName(t), germanNumber(k.count));
    // An empty table has to leave here: further down, the results of min_element and max_element
    // are dereferenced, which needs at least one group.
    if (k.count == 0)
        return out + QStringLiteral("\n");
    out += QStringLiteral(", Schlüssel %1 bis %2\n").arg(k.first).arg(k.last);
    out += QStringLiteral("  Messreihen: %1 (%2)%3\n")
               .arg(germanNumber(qint64(series.size())), rangesText(numbers),
                    otherSeries ? QStringLiteral(", %1 ohne Zahl").arg(otherSeries) : QString());
    out += QStringLiteral("  Kanäle: %1 (%2)\n")
               .arg(channels.size())
               .arg(channels.join(QStringLiteral(", ")));
    // Records are appended in time order: the first and last key hold the first
    // and last time.
    const auto first =
        std::min_element(s.groups.begin(), s.groups.end(),
                         [](const logread::GroupSummary& a, const logread::GroupSummary& b) {
                             return a.firstKey < b.firstKey;
                         });
    const auto last =
        std::max_element(s.groups.begin(), s.groups.end(),
                         [](const logread::GroupSummary& a, const logread::GroupSummary& b) {
                             return a.lastKey < b.lastKey;
                         });
    // With one group on keys 1 to 40 and another on keys 7 to 90, the first time comes from the
    // former and the last time from the latter. Comparing keys instead of times also works where a
    // stored time is invalid.
    out += QStringLiteral("  erste Zeit:  %1\n")
               .arg(timeText(first->firstTime, first->firstWhen, utc));
    out += QStringLiteral("  letzte Zeit: %1\n").arg(timeText(last->lastTime, last->lastWhen, utc));
    out += server ? QStringLiteral("  Lücken in den Schlüsseln: ohne Bedeutung auf einem Server "
                                   "(er vergibt Nummern auch an Einfügungen, die nichts "
                                   "speichern)\n")
                  : QStringLiteral("  Lücken in den Schlüsseln: %1\n").arg(keyGaps(k));
    // Bad and skipped times are notes in the report. They add no reason, so they leave the exit
    // code alone.
    if (k.badTimes > 0)
        out += QStringLiteral("  Hinweis: %1 Datensätze ohne gültige Zeit\n")
                   .arg(germanNumber(k.badTimes));
    if (k.skippedTimes > 0)
        out += QStringLiteral("  Hinweis: %1 Datensätze mit einer Zeit, die es wegen der "
                              "Umstellung auf Sommerzeit nicht gibt (gelesen mit dem Abstand "
                              "vor der Umstellung)\n")
                   .arg(germanNumber(k.skippedTimes));
    return out;
}

} // namespace

// The arguments are parsed before --help is looked at, so an unknown option next to --help is
// still a usage error.
int checkCommand(const QStringList& args)
{
    return runCommand(QStringLiteral("check"), [&] {
        const Arguments a = parseArguments(
            args, KnownOptions{{}, {QStringLiteral("--help"), QStringLiteral("--utc")}});
        if (a.has(QStringLiteral("--help"))) {
            printOut(checkHelp());
            return int(exitOk);
        }
        const QString file = theLogFile(a);
        const bool utc = a.has(QStringLiteral("--utc"));
        QString report;
        QStringList reasons;
        // Used for its repetition alone: the lambda hands its findings out through report and
        // reasons, and its return value is ignored.
        withRetries([&] {
            // Each attempt starts from nothing, with a new reader too; otherwise the lines of an
            // attempt broken off by FileChanged would stand in the report twice.
            report.clear();
            reasons.clear();
            logread::LogReader reader(file);
            report += QStringLiteral("Datei: %1\n").arg(QDir::toNativeSeparators(reader.path()));
            report += QStringLiteral("Gelesen: %1\n").arg(reader.accessText());
            const QStringList integrity = reader.integrityProblems();
            // Damage is noted but does not end the check, so the structure is still tested and one
            // run can give several reasons. Of 12 problems, ten lines and the dots are shown,
            // while the report gives the count as 12.
            if (!integrity.isEmpty()) {
                // SQLite's own lines, the first of them, after one German sentence.
                QStringList lines = integrity.mid(0, 10);
                if (integrity.size() > 10)
                    lines << QStringLiteral("…");
                reasons << QStringLiteral("Die Datei „%1“ ist beschädigt; PRAGMA "
                                          "integrity_check meldet:\n  %2")
                               .arg(QDir::toNativeSeparators(reader.path()),
                                    lines.join(QStringLiteral("\n  ")));
            }
            report +=
                reader.isServer()
                    ? QStringLiteral("Integrität: hält der PostgreSQL-Server selbst\n")
                : integrity.isEmpty()
                    ? QStringLiteral("Integrität (PRAGMA integrity_check): in Ordnung\n")
                    : QStringLiteral("Integrität (PRAGMA integrity_check): %1 Fehler%2\n")
                          .arg(integrity.size())
                          .arg(integrity.size() >= 100 ? QStringLiteral(" oder mehr") : QString());
            // Keeps two failures apart: if prove() throws, the tables are not summarized at all;
            // if a later read throws, the structure still counts as proven.
            bool proven = false;
            try {
                reader.prove();
                proven = true;
            } catch (const logread::FileChanged&) {
                // This handler has to come before the one for dao::Error: a changed file must
                // reach withRetries and start a new attempt, not end up as a reason against the
                // file.
                throw;
            } catch (const dao::Error& e) {
                reasons << e.message();
            }
            if (proven) {
                report += QStringLiteral("Aufbau: drei Tabellen im Aufbau einer Log-Datenbank, "
                                         "keine Auslöser, jede an beiden Enden lesbar\n");
                // An error in here adds a reason but keeps the lines already gathered, so the
                // report can end after the names or after the first table.
                try {
                    const QStringList names = reader.names();
                    report += QStringLiteral("Namen (tab_Namen): %1 (%2)\n")
                                  .arg(names.size())
                                  .arg(names.join(QStringLiteral(", ")));
                    for (logread::Table t : {logread::Table::Digital, logread::Table::Analog})
                        report += tableReport(t, reader.summarize(t), utc, reader.isServer());
                } catch (const logread::FileChanged&) {
                    throw;
                } catch (const dao::Error& e) {
                    reasons << e.message();
                }
            } else {
                report += QStringLiteral("Aufbau: keine Log-Datenbank\n");
            }
            // Comes after the last read so that it covers everything in the report, and is reached
            // with reasons present as well: a fault seen only because another program was writing
            // should lead to a new attempt, not to a verdict.
            reader.confirmUnchanged();
            return 0;
        });
        report += reasons.isEmpty() ? QStringLiteral("Ergebnis: vollständige Log-Datenbank\n")
                                    : QStringLiteral("Ergebnis: keine vollständige "
                                                     "Log-Datenbank\n");
        printOut(report);
        for (const QString& r : reasons)
            printErr(QStringLiteral("travik-tool check: %1\n").arg(r));
        return int(reasons.isEmpty() ? exitOk : exitBad);
    });
}

} // namespace tool
