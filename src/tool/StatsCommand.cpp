// SPDX-License-Identifier: GPL-3.0-or-later
#include "logread/LogReader.h"
#include "logread/RecordWriter.h"
#include "tool/CommandLine.h"
#include "tool/Commands.h"
#include "tool/Shared.h"

#include <algorithm>
#include <string>

namespace tool {

QString statsHelp()
{
    return QStringLiteral(
        "Aufruf: travik-tool stats DATEI [OPTIONEN]\n"
        "\n"
        "Zeigt je Tabelle, Messreihe und Kanal (Ereignis): die Anzahl der Datensätze, die\n"
        "erste und letzte Zeit und für analoge Werte Minimum, Maximum und Mittelwert.\n"
        "DATEI wird nur gelesen, nie verändert.\n"
        "\n"
        "Optionen:\n"
        "  --table digital|analog|all  nur diese Tabelle (Vorgabe: all)\n"
        "  --utc                       Zeiten in UTC statt mit dem Abstand der Ortszeit\n"
        "  --format text|csv           eine Tabelle zum Lesen (Vorgabe) oder CSV\n"
        "  --excel                     CSV mit Semikolon, Dezimalkomma und UTF-8-BOM\n"
        "  -h, --help                  diese Hilfe\n"
        "\n"
        "Rückgabewert: 0 fertig, 1 Datei fehlt oder ist keine Log-Datenbank,\n"
        "2 falscher Aufruf.\n");
}

namespace {

QString seriesText(const logread::GroupSummary& g)
{
    switch (g.seriesKind) {
    case logread::Cell::Null:
        return QString();
    case logread::Cell::Integer:
        return QString::number(g.series);
    case logread::Cell::Text:
        break;
    }
    return QStringLiteral("?");
}

QString alignedTable(const QList<QStringList>& rows, const QList<bool>& rightAligned)
{
    QList<int> width;
    for (const QStringList& r : rows)
        for (int i = 0; i < r.size(); ++i) {
            if (width.size() <= i)
                width << 0;
            width[i] = std::max(width[i], int(r[i].size()));
        }
    QString out;
    for (const QStringList& r : rows) {
        QString line;
        for (int i = 0; i < r.size(); ++i) {
            if (i > 0)
                line += QStringLiteral("  ");
            line += rightAligned.value(i) ? r[i].rightJustified(width[i])
                                          : r[i].leftJustified(width[i]);
        }
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out += line + QLatin1Char('\n');
    }
    return out;
}

} // namespace

int statsCommand(const QStringList& args)
{
    return runCommand(QStringLiteral("stats"), [&] {
        const Arguments a = parseArguments(
            args, KnownOptions{{QStringLiteral("--table"), QStringLiteral("--format")},
                               {QStringLiteral("--help"), QStringLiteral("--utc"),
                                QStringLiteral("--excel")}});
        if (a.has(QStringLiteral("--help"))) {
            printOut(statsHelp());
            return int(exitOk);
        }
        const QString file = theLogFile(a);
        logread::RecordFilter tables;
        if (a.values.contains(QStringLiteral("--table")))
            parseTableOption(a.values.value(QStringLiteral("--table")), &tables);
        const QString format = a.values.value(QStringLiteral("--format"), QStringLiteral("text"));
        if (format != QLatin1String("text") && format != QLatin1String("csv"))
            throw UsageError{
                QStringLiteral("--format erwartet text oder csv, nicht „%1“.").arg(format)};
        const bool excel = a.has(QStringLiteral("--excel"));
        if (excel && format != QLatin1String("csv"))
            throw UsageError{QStringLiteral("--excel gilt nur mit --format csv.")};
        const bool utc = a.has(QStringLiteral("--utc"));

        std::vector<logread::GroupSummary> groups;
        withRetries([&] {
            groups.clear();
            logread::LogReader reader(file);
            reader.prove();
            for (logread::Table t : {logread::Table::Digital, logread::Table::Analog}) {
                if ((t == logread::Table::Digital && !tables.digital) ||
                    (t == logread::Table::Analog && !tables.analog))
                    continue;
                const logread::LogReader::TableSummary s = reader.summarize(t);
                groups.insert(groups.end(), s.groups.begin(), s.groups.end());
            }
            reader.confirmUnchanged();
            return 0;
        });

        if (format == QLatin1String("csv")) {
            std::string out;
            if (excel)
                out += "\xEF\xBB\xBF";
            const char sep = excel ? ';' : ',';
            logread::CsvLine header(out, sep);
            for (const char* c :
                 {"Tabelle", "Messreihe", "Ereignis", "Anzahl", "Erste_Zeit", "Erste_Zeit_ISO",
                  "Letzte_Zeit", "Letzte_Zeit_ISO", "Minimum", "Maximum", "Mittelwert"})
                header.text(QString::fromLatin1(c));
            header.end();
            for (const logread::GroupSummary& g : groups) {
                logread::CsvLine line(out, sep);
                line.text(QString::fromLatin1(logread::shortName(g.table)));
                line.text(seriesText(g));
                line.text(g.channel);
                line.integer(g.count);
                line.text(g.firstTime);
                line.text(isoText(g.firstWhen, utc));
                line.text(g.lastTime);
                line.text(isoText(g.lastWhen, utc));
                if (g.values > 0) {
                    line.integer(g.min);
                    line.integer(g.max);
                    line.number(g.sum / double(g.values), 2, excel);
                } else {
                    line.empty();
                    line.empty();
                    line.empty();
                }
                line.end();
            }
            printOutBytes(out);
            return int(exitOk);
        }

        QList<QStringList> rows;
        rows << QStringList{
            QStringLiteral("Tabelle"), QStringLiteral("Messreihe"),  QStringLiteral("Ereignis"),
            QStringLiteral("Anzahl"),  QStringLiteral("erste Zeit"), QStringLiteral("letzte Zeit"),
            QStringLiteral("Minimum"), QStringLiteral("Maximum"),    QStringLiteral("Mittelwert")};
        for (const logread::GroupSummary& g : groups) {
            QStringList r{QString::fromLatin1(logread::shortName(g.table)),
                          seriesText(g),
                          g.channelNull ? QStringLiteral("(leer)") : g.channel,
                          germanNumber(g.count),
                          g.firstWhen.valid ? isoText(g.firstWhen, utc) : g.firstTime,
                          g.lastWhen.valid ? isoText(g.lastWhen, utc) : g.lastTime};
            if (g.values > 0)
                r << germanNumber(g.min) << germanNumber(g.max)
                  << germanDecimal(g.sum / double(g.values), 2);
            rows << r;
        }
        if (groups.empty()) {
            printOut(QStringLiteral("Keine Datensätze.\n"));
            return int(exitOk);
        }
        printOut(alignedTable(rows, {false, true, false, true, false, false, true, true, true}));
        return int(exitOk);
    });
}

} // namespace tool
