// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer window offscreen, on real log files made by the engine: the data
// folder's list, the series with their counts, the points the charts hold and
// where the line is drawn, zooming and panning, following a log while the
// engine appends (on virtual time), the exports read back, the scales kept per
// file, and bad files said without touching them.

#include "platform/MessageSink.h"
#include "platform/Platform.h"
#include "platform/TimeStamp.h"
#include "platform/VirtualScheduler.h"
#include "support/LogFiles.h"
#include "view/ChartPanel.h"
#include "view/TimeChartView.h"
#include "view/ViewTestSupport.h"
#include "view/ViewerOptions.h"
#include "view/ViewerWindow.h"
#include "widgets/FileList.h"

#include <QCategoryAxis>
#include <QChart>
#include <QDateTimeAxis>
#include <QImage>
#include <QLineSeries>
#include <QRandomGenerator>
#include <QScatterSeries>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <memory>
#include <sys/stat.h>

using namespace tooltest;
using namespace viewtest;

namespace {

// The viewer on virtual time with a data folder and settings of its own.
struct Viewer
{
    // Given a settings file, several viewers can share it, as the test of the scales does; without
    // one each viewer keeps its settings in its own temporary folder.
    explicit Viewer(const QString& settingsFile = QString())
        : scheduler(QDateTime(QDate(2026, 12, 18), QTime(12, 0)))
    {
        dataFolder = dir.filePath("Datenbanken");
        QDir().mkpath(dataFolder);
        // The one scheduler fills both of the first two places, so all that the window takes from
        // them runs on the same virtual time and moves only when a test advances it.
        platform = std::make_unique<Platform>(Platform{scheduler, scheduler, sink, dataFolder});
        settings = std::make_unique<QSettings>(
            settingsFile.isEmpty() ? dir.filePath("view.ini") : settingsFile, QSettings::IniFormat);
        window = std::make_unique<ViewerWindow>(*platform, *settings);
        window->resize(1100, 700);
        // The window is shown and its events are handled before a test starts, so the charts have
        // their real size. The number of pixel columns, and with it the points, depends on that.
        window->show();
        QCoreApplication::processEvents();
    }

    ChartPanel& chart() { return *window->chart(); }
    QList<QPointF> line(const QString& channel)
    {
        // A channel without a line and one whose line is hidden both give an empty list, so tests
        // can ask for either in the same way.
        QLineSeries* l = chart().analogLine(channel);
        return l && l->isVisible() ? l->points() : QList<QPointF>();
    }

    // The order of the members matters: they are destroyed from the last to the first. The window
    // goes before the settings and the platform it was given, and the folder is removed after
    // everything that may have files in it.
    QTemporaryDir dir;
    QString dataFolder;
    VirtualScheduler scheduler;
    ListMessageSink sink;
    std::unique_ptr<Platform> platform;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<ViewerWindow> window;
};

double ms(const QDateTime& t)
{
    // Chart points hold doubles. Milliseconds since 1970 are far below 2^53, so they are
    // represented exactly and can be compared for equality.
    return double(t.toMSecsSinceEpoch());
}

// The log the window tests share: two analog series and one digital one,
// minutes apart, so that at the whole time each record has a pixel column.
QString makeVersuch(const QString& folder)
{
    // Eleven records: six in analog series 1, two in analog series 2, three in digital series 1.
    // They span 3630 seconds, and the closest two of a channel are 30 seconds apart, so more than
    // 121 pixel columns keep them separate. Counts in several tests rest on these numbers.
    const QString log = makeLog(folder, "Versuch1");
    for (int s = 0; s < 3; ++s) {
        append(log, true, "Analog1", utc(2026, 12, 18, 10, s * 5, 0), 1, 10 + s);
        append(log, true, "Analog2", utc(2026, 12, 18, 10, s * 5, 0), 1, 100 + s);
    }
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 0, 0), 2, 200);
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 0, 30), 2, 210);
    append(log, false, "Digital1", utc(2026, 12, 18, 10, 2, 30), 1);
    append(log, false, "Digital2", utc(2026, 12, 18, 10, 7, 30), 1);
    append(log, false, "Digital1", utc(2026, 12, 18, 10, 30, 0), 1);
    return log;
}

QTreeWidgetItem* table(QTreeWidget* tree, const QString& name)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == name)
            return tree->topLevelItem(i);
    // A table that is not in the tree gives null, which rows() turns into an empty list; tests
    // that use the item directly need the table to be there.
    return nullptr;
}

// "number|first|last|count|channels" per series of a table.
QStringList rows(QTreeWidget* tree, const QString& name)
{
    QStringList out;
    QTreeWidgetItem* top = table(tree, name);
    for (int i = 0; top && i < top->childCount(); ++i) {
        QStringList cells;
        for (int c = 0; c < 5; ++c)
            cells << top->child(i)->text(c);
        out << cells.join('|');
    }
    return out;
}

QString local(const QDateTime& utcTime)
{
    // The tests name instants in UTC while the list shows local time, so the instant is converted
    // before it is made into text.
    return timeStampText(utcTime.toLocalTime());
}

QByteArray sha(const QString& path)
{
    // Hashes the whole content, so a test can show that a log's bytes are the same after the
    // viewer has worked with it.
    return QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256);
}

} // namespace

// Every test with a window builds a Viewer of its own, so messages, settings and files do not
// carry over from one test to the next.
class TestViewer : public QObject
{
    Q_OBJECT

private slots:
    void dataFolderListAndSeries();
    void plottedPointsOfChosenSeries();
    void lineIsDrawnWhereTheValuesAre();
    void zoomPanAndBack();
    void axisLabelsInTheRegionalFormat_data();
    void axisLabelsInTheRegionalFormat();
    void followsWhileTheEngineAppends();
    void followSaysAMissingFileOnce();
    void exportedCsvReadsBack_data();
    void exportedCsvReadsBack();
    void exportedPictures();
    void exportNeverOverwritesTheLog();
    void scalesKeptPerFile();
    void badFiles_data();
    void badFiles();
    void commandLine_data();
    void commandLine();
};

void TestViewer::dataFolderListAndSeries()
{
    Viewer v;
    const QString log = makeVersuch(v.dataFolder);
    const QByteArray before = sha(log);
    // The log was made after the window had opened, so the list is read again before it is
    // checked.
    v.window->fileList()->refresh();
    QCOMPARE(v.window->fileList()->count(), 1);
    QCOMPARE(v.window->fileList()->name(0), QString("Versuch1"));
    QVERIFY(v.window->openFromList("Versuch1"));
    QCOMPARE(v.window->openPath(), log);
    QCOMPARE(v.window->windowTitle(), QString("Versuch1 – Travik Auswertung"));
    QTreeWidget* tree = v.window->seriesTree();
    QCOMPARE(rows(tree, "Analog"), (QStringList{QString("1|%1|%2|6|Analog1, Analog2")
                                                    .arg(local(utc(2026, 12, 18, 10, 0, 0)),
                                                         local(utc(2026, 12, 18, 10, 10, 0))),
                                                QString("2|%1|%2|2|Analog1")
                                                    .arg(local(utc(2026, 12, 18, 11, 0, 0)),
                                                         local(utc(2026, 12, 18, 11, 0, 30)))}));
    QCOMPARE(rows(tree, "Digital"), (QStringList{QString("1|%1|%2|3|Digital1, Digital2")
                                                     .arg(local(utc(2026, 12, 18, 10, 2, 30)),
                                                          local(utc(2026, 12, 18, 10, 30, 0)))}));
    // The table's own row carries the sum over its series, 6 + 2. The eleven records in the status
    // line are these eight and the three digital ones.
    QCOMPARE(table(tree, "Analog")->text(3), QString("8"));
    QVERIFY2(v.window->statusText().startsWith("11 Datensätze in 3 Messreihen, 3 gewählt"),
             qPrintable(v.window->statusText()));
    // Opening a good log says nothing, and the hash below shows that it did not write to the file
    // either.
    QVERIFY(v.sink.messages.isEmpty());
    QCOMPARE(sha(log), before);
}

void TestViewer::plottedPointsOfChosenSeries()
{
    Viewer v;
    makeVersuch(v.dataFolder);
    QVERIFY(v.window->openFromList("Versuch1"));
    // Fewer records than pixel columns: each record is a point at its time.
    QList<QPointF> a1;
    for (int s = 0; s < 3; ++s)
        a1 << QPointF(ms(utc(2026, 12, 18, 10, s * 5, 0)), 10 + s);
    // Series 2 continues the same line: there is one line per channel, not one per series, so
    // Analog1 has five points in all.
    a1 << QPointF(ms(utc(2026, 12, 18, 11, 0, 0)), 200)
       << QPointF(ms(utc(2026, 12, 18, 11, 0, 30)), 210);
    QCOMPARE(v.line("Analog1"), a1);
    QCOMPARE(v.line("Analog2"), (QList<QPointF>{{ms(utc(2026, 12, 18, 10, 0, 0)), 100},
                                                {ms(utc(2026, 12, 18, 10, 5, 0)), 101},
                                                {ms(utc(2026, 12, 18, 10, 10, 0)), 102}}));
    QCOMPARE(v.chart().digitalRow("Digital1")->points(),
             (QList<QPointF>{{ms(utc(2026, 12, 18, 10, 2, 30)), 1},
                             {ms(utc(2026, 12, 18, 10, 30, 0)), 1}}));
    QCOMPARE(v.chart().digitalRow("Digital2")->points(),
             (QList<QPointF>{{ms(utc(2026, 12, 18, 10, 7, 30)), 0}}));
    // One row per channel, in the order of the names from the top.
    auto* rowsAxis =
        qobject_cast<QCategoryAxis*>(v.chart().digitalChart()->axes(Qt::Vertical).first());
    QCOMPARE(rowsAxis->categoriesLabels(), (QStringList{"Digital2", "Digital1"}));
    // The axis counts upwards, so the name that comes first has the highest row: Digital1 stands
    // at 1 and Digital2 at 0, the heights of the marks checked above.
    QCOMPARE(rowsAxis->endValue("Digital1"), 1.0); // its label stands at its row
    // The whole time of what is chosen is shown.
    QCOMPARE(v.chart().fromMs(), qint64(ms(utc(2026, 12, 18, 10, 0, 0))));
    // The range goes from the earliest to the latest record of the chosen series over both tables,
    // without a margin.
    QCOMPARE(v.chart().toMs(), qint64(ms(utc(2026, 12, 18, 11, 0, 30))));

    // Only analog series 2, through its box in the list.
    QTreeWidgetItem* analog = table(v.window->seriesTree(), "Analog");
    QTreeWidgetItem* digital = table(v.window->seriesTree(), "Digital");
    // One analog series is unticked by its own box and the digital ones through the box of their
    // table, so both ways of choosing are used.
    analog->child(0)->setCheckState(0, Qt::Unchecked);
    digital->setCheckState(0, Qt::Unchecked);
    QCoreApplication::processEvents();
    // The first three points belonged to series 1; the two of series 2 remain. Analog2 has records
    // in series 1 only, so its line shows nothing.
    QCOMPARE(v.line("Analog1"), a1.mid(3));
    QCOMPARE(v.line("Analog2"), QList<QPointF>());
    QCOMPARE(v.chart().digitalRow("Digital1")->count(), 0);
    // The range shrinks with the choice, from an hour to the 30 seconds of analog series 2.
    QCOMPARE(v.chart().fromMs(), qint64(ms(utc(2026, 12, 18, 11, 0, 0))));
    QCOMPARE(v.chart().toMs(), qint64(ms(utc(2026, 12, 18, 11, 0, 30))));
    QVERIFY2(v.window->statusText().contains("1 gewählt"), qPrintable(v.window->statusText()));
    // All again.
    v.window->chooseAll(true);
    QCOMPARE(v.line("Analog1"), a1);
    // The box of the table follows its series and is ticked again once all of them are.
    QCOMPARE(analog->checkState(0), Qt::Checked);
}

void TestViewer::lineIsDrawnWhereTheValuesAre()
{
    Viewer v;
    const QString log = makeLog(v.dataFolder, "flat");
    // Two flat lines, far apart: 200 and 50.
    QVERIFY(rawAppend(log, 120, [](qint64 i) {
        RawRecord r;
        // Even records go to Analog1 and odd ones to Analog2, with i / 2 as the second, so each
        // channel has one record in each of 60 seconds and its line runs the whole width.
        r.channel = i % 2 ? "Analog2" : "Analog1";
        r.utc = utcOf(2026, 12, 18, 9, 0) + i / 2;
        r.value = i % 2 ? 50 : 200;
        return r;
    }));
    QVERIFY(v.window->openFile(log));
    QCoreApplication::processEvents();
    ChartPanel& c = v.chart();
    // The picture is taken once and both lines are looked for in it, so nothing may change the
    // chart between here and the checks.
    const QImage picture = c.analogView()->grab().toImage();
    // The middle of the time range is well away from the ends of the lines and the frame of the
    // plot.
    const double middle = double(c.fromMs() + (c.toMs() - c.fromMs()) / 2);
    // A value is mapped in two steps: the chart gives a position in its own coordinates, and the
    // view turns that into a pixel. The position passes for a scene position, which holds while
    // the chart item sits at the scene's origin.
    auto pixelOf = [&](QLineSeries* s, double value) {
        const QPointF scene = c.analogChart()->mapToPosition(QPointF(middle, value), s);
        return c.analogView()->mapFromScene(scene);
    };
    // Two pixels up and down allow for rounding. The colour must match exactly, so a pixel blended
    // with the background at the edge of a line does not count.
    auto near = [&](const QPoint& p, const QColor& colour) {
        for (int dy = -2; dy <= 2; ++dy)
            if (picture.pixelColor(p.x(), p.y() + dy) == colour)
                return true;
        return false;
    };
    for (const auto& [channel, value] :
         {std::pair<QString, double>{"Analog1", 200}, std::pair<QString, double>{"Analog2", 50}}) {
        QLineSeries* s = c.analogLine(channel);
        const QColor colour = s->color();
        const QPoint on = pixelOf(s, value);
        // Comes before the search for the colour, because a point outside the picture has no pixel
        // to compare.
        QVERIFY2(picture.rect().contains(on), qPrintable(channel));
        QVERIFY2(near(on, colour),
                 qPrintable(QString("%1: not at (%2, %3)").arg(channel).arg(on.x()).arg(on.y())));
        // Halfway between the two lines there is none of either.
        QVERIFY2(!near(pixelOf(s, 125), colour), qPrintable(channel));
    }
}

void TestViewer::zoomPanAndBack()
{
    Viewer v;
    const QString log = makeLog(v.dataFolder, "lang");
    const qint64 t0 = utcOf(2026, 12, 18, 8, 0);
    // 3600 records, one a second, so the range shown is 3599 seconds: it ends on the last record
    // and not a second after it.
    QVERIFY(rawAppend(log, 3600, [&](qint64 i) {
        RawRecord r;
        r.channel = "Analog1";
        r.utc = t0 + i;
        r.value = int(i % 256);
        return r;
    }));
    QVERIFY(v.window->openFile(log));
    ChartPanel& c = v.chart();
    QCOMPARE(c.fromMs(), t0 * 1000);
    QCOMPARE(c.toMs(), (t0 + 3599) * 1000);
    QVERIFY(c.showsAll());
    // Mouse and wheel events of a scrolling view arrive at its viewport, so they are sent there.
    // Keys go to the view itself.
    QWidget* area = c.analogView()->viewport();
    const QRectF plot = c.analogChart()->plotArea();
    const QPoint centre = c.analogView()->mapFromScene(plot.center());

    // The wheel zooms in about the pointer.
    const double anchor = c.analogView()->timeAt(centre);
    // An angle of 120 is one notch of an ordinary wheel. The time under the pointer was taken
    // before, since the zoom changes which time a pixel stands for.
    QWheelEvent wheel(centre, area->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area, &wheel);
    const qint64 span = (3599 * 1000);
    // One notch leaves four fifths of the range: 3599000 ms become 2879200 ms.
    QCOMPARE(c.toMs() - c.fromMs(), qint64(std::llround(span * 0.8)));
    QVERIFY(c.fromMs() < anchor && anchor < c.toMs());
    QVERIFY(!c.showsAll());
    // Fewer records in range, fewer points; no more than two per column.
    QVERIFY(v.line("Analog1").size() <= 2 * c.columns() + 2);

    // A drag over the left half zooms into it.
    const qint64 beforeDrag[2] = {c.fromMs(), c.toMs()};
    // One pixel inside the plot's left edge, so that rounding to whole pixels does not put the
    // start of the drag outside it.
    const QPoint a = c.analogView()->mapFromScene(QPointF(plot.left() + 1, plot.center().y()));
    const QPoint b = c.analogView()->mapFromScene(plot.center());
    // The times under both ends are read before the drag, as the same pixels stand for other times
    // afterwards.
    const double fromAt = c.analogView()->timeAt(a);
    const double toAt = c.analogView()->timeAt(b);
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, a);
    QTest::mouseMove(area, (a + b) / 2);
    QTest::mouseMove(area, b);
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, b);
    // The 1100 pixel window shows 2879 seconds, so one pixel is more than 2.6 seconds and the ends
    // cannot be met exactly; 30 seconds are allowed at each.
    QVERIFY2(std::abs(double(c.fromMs()) - fromAt) < 30000 &&
                 std::abs(double(c.toMs()) - toAt) < 30000,
             qPrintable(QString("%1..%2 for %3..%4")
                            .arg(c.fromMs())
                            .arg(c.toMs())
                            .arg(qint64(fromAt))
                            .arg(qint64(toAt))));
    // Both charts show the same range.
    auto* digitalAxis =
        qobject_cast<QDateTimeAxis*>(c.digitalChart()->axes(Qt::Horizontal).first());
    // Only the upper chart was used for zooming, so the digital chart has its range from the
    // panel, which must keep the two equal.
    QCOMPARE(digitalAxis->min().toMSecsSinceEpoch(), c.fromMs());
    QCOMPARE(digitalAxis->max().toMSecsSinceEpoch(), c.toMs());

    // The right button steps back.
    QTest::mouseClick(area, Qt::RightButton, Qt::NoModifier, centre);
    // One step back leads to the range the wheel had made, not to the whole time: the ranges are
    // undone one at a time.
    QCOMPARE(c.fromMs(), beforeDrag[0]);
    QCOMPARE(c.toMs(), beforeDrag[1]);

    // A drag with the middle button moves along by the time dragged over.
    const qint64 width = c.toMs() - c.fromMs();
    // Dragging to the left brings later times into view, so the range is expected to move forward
    // by the time that 100 pixels stand for.
    const QPoint left = centre - QPoint(100, 0);
    const double moved = c.analogView()->timeAt(centre) - c.analogView()->timeAt(left);
    const qint64 from = c.fromMs();
    QTest::mousePress(area, Qt::MiddleButton, Qt::NoModifier, centre);
    // Built by hand so that the move itself says the middle button is held; no button changes at
    // that moment, hence NoButton in the place before it.
    QMouseEvent drag(QEvent::MouseMove, QPointF(left), area->mapToGlobal(QPointF(left)),
                     Qt::NoButton, Qt::MiddleButton, Qt::NoModifier);
    QApplication::sendEvent(area, &drag);
    QTest::mouseRelease(area, Qt::MiddleButton, Qt::NoModifier, left);
    // Moving along must not change the width at all. Only the distance moved, which depends on
    // whole pixels, has a tolerance.
    QCOMPARE(c.toMs() - c.fromMs(), width);
    QVERIFY2(std::abs(double(c.fromMs() - from) - moved) < 2000,
             qPrintable(QString("moved %1, dragged %2").arg(c.fromMs() - from).arg(moved)));

    // Home shows everything again.
    QTest::keyClick(c.analogView(), Qt::Key_Home);
    // Home goes to the whole time at once, whatever ranges lie between.
    QVERIFY(c.showsAll());
    QCOMPARE(c.fromMs(), t0 * 1000);
    QCOMPARE(c.toMs(), (t0 + 3599) * 1000);
}

void TestViewer::axisLabelsInTheRegionalFormat_data()
{
    QTest::addColumn<QString>("locale");
    // 0 stands for a log of ten minutes, which has to be labelled with times; seven days have to
    // be labelled with dates.
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("format");
    const QLocale de(QLocale::German, QLocale::Germany);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // The expected format comes from the program's own functions for the locale given, so this
    // test is about which of them the axis uses, and for which locale.
    QTest::newRow("German, a week") << "de_DE" << 7 << timeStampDateFormat(de);
    QTest::newRow("US English, a week") << "en_US" << 7 << timeStampDateFormat(us);
    QTest::newRow("German, ten minutes") << "de_DE" << 0 << timeStampTimeFormat(de);
    QTest::newRow("US English, ten minutes") << "en_US" << 0 << timeStampTimeFormat(us);
}

void TestViewer::axisLabelsInTheRegionalFormat()
{
    QFETCH(QString, locale);
    QFETCH(int, days);
    QFETCH(QString, format);
    // A QLocale made without arguments is the default of that moment, kept here to be put back at
    // the end.
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    {
        // The viewer is built after the default has changed, since it is to take the new one, and
        // the block destroys it before the old default returns.
        Viewer v;
        const QString log = makeLog(v.dataFolder, "zeit");
        append(log, true, "Analog1", utc(2026, 12, 10, 8, 0, 0), 1, 1);
        // For a week this is 17 December at 08:00, for 0 days the same day at 08:10.
        append(log, true, "Analog1", utc(2026, 12, 10 + days, 8, days ? 0 : 10, 0), 1, 2);
        QVERIFY(v.window->openFile(log));
        auto* axis =
            qobject_cast<QDateTimeAxis*>(v.chart().analogChart()->axes(Qt::Horizontal).first());
        QCOMPARE(axis->format(), format);
        QCOMPARE(v.chart().analogChart()->locale(), QLocale(locale));
    }
    QLocale::setDefault(before);
}

void TestViewer::followsWhileTheEngineAppends()
{
    Viewer v;
    const QString log = makeVersuch(v.dataFolder);
    QVERIFY(v.window->openFile(log));
    v.window->setFollow(true);
    QVERIFY(v.window->following());
    // Five points, those of both analog series, as the whole time is shown.
    const int before = int(v.line("Analog1").size());
    // Nothing changed: the ticks read nothing.
    v.scheduler.advance(2000);
    // An unchanged file leaves the line as it was, however many ticks have passed.
    QCOMPARE(int(v.line("Analog1").size()), before);

    // The engine writes, as the recorders do; each write is whole (no exception).
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 2, 0), 2, 220);
    append(log, false, "Digital2", utc(2026, 12, 18, 11, 2, 0), 1);
    QCOMPARE(int(v.line("Analog1").size()), before); // not before the timer
    // Virtual time moves by exactly one interval, which has to be enough for one reading.
    v.scheduler.advance(ViewerWindow::followIntervalMs);
    QCOMPARE(v.line("Analog1").last(), QPointF(ms(utc(2026, 12, 18, 11, 2, 0)), 220));
    // The whole time was shown before, so the range grows with the log and the new record comes
    // into view.
    QCOMPARE(v.chart().toMs(), qint64(ms(utc(2026, 12, 18, 11, 2, 0))));
    QCOMPARE(v.chart().digitalRow("Digital2")->points().last(),
             QPointF(ms(utc(2026, 12, 18, 11, 2, 0)), 0));
    // The fourth field of a row is the count of its series: the two records of series 2 and the
    // one just added.
    QCOMPARE(rows(v.window->seriesTree(), "Analog").last().section('|', 3, 3), QString("3"));

    // A new series (recording switched on again) is listed and shown.
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 8, 0), 3, 5);
    v.scheduler.advance(ViewerWindow::followIntervalMs);
    // The series was not there when the file was opened. It is listed as a third row and chosen by
    // itself, which the point checked below proves.
    QCOMPARE(rows(v.window->seriesTree(), "Analog").size(), 3);
    QVERIFY(rows(v.window->seriesTree(), "Analog").last().startsWith("3|"));
    QCOMPARE(v.line("Analog1").last(), QPointF(ms(utc(2026, 12, 18, 11, 8, 0)), 5));
    // Eleven records at the start, two in the first round and one of the new series.
    QCOMPARE(v.window->data()->recordCount(), qint64(14));

    // Zoomed into the start, the range stays where it is.
    v.chart().setRange(qint64(ms(utc(2026, 12, 18, 10, 0, 0))),
                       qint64(ms(utc(2026, 12, 18, 10, 1, 0))));
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 14, 0), 3, 6);
    v.scheduler.advance(ViewerWindow::followIntervalMs);
    QCOMPARE(v.chart().fromMs(), qint64(ms(utc(2026, 12, 18, 10, 0, 0))));
    // The range stays, but the record is read all the same: a zoom holds back the view and not the
    // data.
    QCOMPARE(v.window->data()->recordCount(), qint64(15));

    // Off: written records wait.
    v.window->setFollow(false);
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 20, 0), 3, 7);
    v.scheduler.advance(5000);
    // Five seconds pass without a reading, so the viewer stays at 15 records.
    QCOMPARE(v.window->data()->recordCount(), qint64(15));
    QVERIFY(v.sink.messages.isEmpty());
    // Read from the file itself: the eight analog records of the start and the four appended here,
    // including the last one, which the viewer has not read.
    QCOMPARE(logfiles::analogRecords(log).size(), 12);
}

void TestViewer::followSaysAMissingFileOnce()
{
    Viewer v;
    const QString log = makeVersuch(v.dataFolder);
    QVERIFY(v.window->openFile(log));
    v.window->setFollow(true);
    // The new name lies outside the data folder but in the same temporary folder, so a plain
    // rename is enough and the file keeps its content.
    const QString moved = v.dir.filePath("weg");
    QVERIFY(QFile::rename(log, moved));
    v.scheduler.advance(5 * ViewerWindow::followIntervalMs);
    // Five ticks pass without the file, and only the first of them may say so; otherwise a message
    // would come with every interval.
    QCOMPARE(v.sink.messages.size(), 1);
    QVERIFY2(v.sink.messages[0].contains("wurde nicht gefunden"), qPrintable(v.sink.messages[0]));
    // What was read stays shown.
    QCOMPARE(v.window->data()->recordCount(), qint64(11));
    QVERIFY(!v.line("Analog1").isEmpty());
    // Back, with a record more: read on.
    QVERIFY(QFile::rename(moved, log));
    // Appended only after the file is back under its name, as the append goes by the path.
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 1, 0), 2, 9);
    v.scheduler.advance(ViewerWindow::followIntervalMs);
    // Reading goes on from where it stopped, eleven records and one more, and the file's return
    // brings no further message.
    QCOMPARE(v.window->data()->recordCount(), qint64(12));
    QCOMPARE(v.sink.messages.size(), 1);
}

void TestViewer::exportedCsvReadsBack_data()
{
    QTest::addColumn<bool>("excel");
    QTest::addColumn<bool>("scaled");
    QTest::addColumn<bool>("zoomed");
    QTest::newRow("raw, everything") << false << false << false;
    // The rows cover both writings of the file and both ranges; the last one combines everything,
    // so that the comma as decimal sign meets the semicolon as separator.
    QTest::newRow("raw, the shown range") << false << false << true;
    QTest::newRow("scaled") << false << true << false;
    QTest::newRow("scaled for Excel, the shown range") << true << true << true;
}

void TestViewer::exportedCsvReadsBack()
{
    QFETCH(bool, excel);
    QFETCH(bool, scaled);
    QFETCH(bool, zoomed);
    Viewer v;
    const QString log = makeVersuch(v.dataFolder);
    const QByteArray hash = sha(log);
    QVERIFY(v.window->openFile(log));
    // The scale is set in every row of the table, also in the raw ones, where the export must
    // leave it out.
    view::ScaleMap scales;
    view::ChannelScale s;
    s.active = true;
    s.unit = "V";
    scales["Analog1"] = s;
    v.window->setScales(scales);
    // Five minutes of series 1: one poll of both channels and one event.
    if (zoomed)
        v.chart().setRange(qint64(ms(utc(2026, 12, 18, 10, 4, 0))),
                           qint64(ms(utc(2026, 12, 18, 10, 9, 0))));
    const QString out = v.dir.filePath("out.csv");
    QVERIFY(v.window->exportCsv(out, excel, scaled));
    QVERIFY(v.sink.messages.isEmpty());
    QByteArray bytes = readAll(out);
    if (excel) {
        // The Excel form starts with the three bytes of the UTF-8 byte order mark. They are cut
        // off before parsing, as they would otherwise stick to the first column's name.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        bytes = bytes.mid(3);
    }
    const auto parsed = parseCsv(bytes, excel ? ';' : ',');
    QVERIFY(parsed);
    QStringList header{"Tabelle", "Schluessel", "Messreihe", "Ereignis",
                       "Wert",    "Zeit",       "Zeit_ISO"};
    // The two further columns exist only in a scaled export; the first seven are the same in all
    // four rows.
    if (scaled)
        header << "Wert_skaliert"
               << "Einheit";
    QCOMPARE(parsed->first(), header);

    // The same records through the sqlite3 C API.
    const QString range = zoomed ? " WHERE Zeit BETWEEN '2026-12-18 11:04:00' AND "
                                   "'2026-12-18 11:09:00'"
                                 : QString();
    // The digital records come first and the analog ones after them, each table in the order of
    // its keys, and the export has to keep this order. The stored times are local, so 10:04 UTC is
    // 11:04 in the condition, and BETWEEN includes both ends.
    QList<QStringList> want;
    for (const QStringList& r : rawRows(log, "SELECT 'digital', PS_Digital, Messreihe, Ereignis, "
                                             "'', Zeit FROM tab_Digital" +
                                                 range + " ORDER BY PS_Digital"))
        want << r;
    for (const QStringList& r : rawRows(log, "SELECT 'analog', PS_Analog, Messreihe, Ereignis, "
                                             "Wert, Zeit FROM tab_Analog" +
                                                 range + " ORDER BY PS_Analog"))
        want << r;
    QCOMPARE(parsed->size() - 1, want.size());
    for (int i = 0; i < want.size(); ++i) {
        // Row 0 of the parsed file is the header, so record i stands in row i + 1.
        const QStringList& got = parsed->at(i + 1);
        QCOMPARE(got.mid(0, 6), want[i]);
        // The ISO column begins with the stored local time, with a T in place of the blank. Only
        // this beginning is compared.
        QVERIFY(got[6].startsWith(QString(want[i][5]).replace(' ', 'T')));
        if (!scaled)
            continue;
        if (want[i][3] == "Analog1") {
            // Raw 0..255 reads 0..5, with three decimals: raw 11 is 11 * 5 / 255 = 0.2157, written
            // 0.216 and for Excel 0,216.
            const double volts = want[i][4].toDouble() * 5 / 255;
            QString text = QString::number(volts, 'f', 3);
            if (excel)
                text.replace('.', ',');
            QCOMPARE(got[7], text);
            QCOMPARE(got[8], QString("V"));
        } else {
            // No scale, nothing on one.
            QCOMPARE(got[7], QString());
            QCOMPARE(got[8], QString());
        }
    }
    QCOMPARE(sha(log), hash);
}

void TestViewer::exportedPictures()
{
    Viewer v;
    const QString log = makeVersuch(v.dataFolder);
    QVERIFY(v.window->openFile(log));
    const QString png = v.dir.filePath("bild.png");
    const QString svg = v.dir.filePath("bild.svg");
    QVERIFY(v.window->exportPng(png));
    QVERIFY(v.window->exportSvg(svg));
    QVERIFY(v.sink.messages.isEmpty());
    const QImage image(png);
    // The picture is as large as the chart panel on the screen, in pixels.
    QCOMPARE(image.size(), v.chart().size());
    // A picture, not an empty rectangle: the lines' colours are in it.
    const QColor line = v.chart().analogLine("Analog1")->color();
    // An exact match of one pixel is enough, and the search stops there. A line thinned out by
    // blending alone would not pass.
    bool found = false;
    for (int y = 0; y < image.height() && !found; ++y)
        for (int x = 0; x < image.width() && !found; ++x)
            found = image.pixelColor(x, y) == line;
    QVERIFY(found);
    const QByteArray drawing = readAll(svg);
    // The size rules out a drawing with little more than a frame; the checks after it ask for a
    // complete document with shapes in it.
    QVERIFY(drawing.size() > 5000);
    QVERIFY(drawing.contains("<svg"));
    QVERIFY(drawing.contains("</svg>"));
    QVERIFY(drawing.contains("<polyline") || drawing.contains("<path"));
    // The colour's name has the form #rrggbb, which is how it has to appear in the drawing.
    QVERIFY(drawing.contains(line.name().toLatin1()));
}

void TestViewer::exportNeverOverwritesTheLog()
{
    Viewer v;
    const QString log = makeVersuch(v.dataFolder);
    const QStringList before = folderState(v.dataFolder);
    QVERIFY(v.window->openFile(log));
    // SQLite keeps written but not yet merged records in the -wal file, with the -shm file as its
    // index. Replacing either could cost records just as replacing the log would, so all three
    // names are refused.
    for (const QString& target : {log, log + "-wal", log + "-shm"}) {
        QVERIFY(!v.window->exportCsv(target, false, false));
        QVERIFY(!v.window->exportPng(target));
        QVERIFY(!v.window->exportSvg(target));
    }
    // Three targets with three kinds of export each, and every refusal is told once.
    QCOMPARE(v.sink.messages.size(), 9);
    for (const QString& m : v.sink.messages)
        QVERIFY2(m.contains("Log-Datenbank selbst"), qPrintable(m));
    // Another log database is not replaced either.
    const QString other = makeLog(v.dir.path(), "andere");
    // This log lies outside the data folder and is not open in the viewer, so it can only be known
    // by what the file holds.
    const QByteArray otherHash = sha(other);
    QVERIFY(!v.window->exportCsv(other, false, false));
    QVERIFY(v.sink.messages.last().contains("ist eine SQLite-Datenbank"));
    QCOMPARE(sha(other), otherHash);
    // The state was taken before the log was opened, so it also covers files that opening might
    // leave in the folder.
    QCOMPARE(folderState(v.dataFolder), before);
}

void TestViewer::scalesKeptPerFile()
{
    // Declared outside the block below, so the settings file is still there when both viewers and
    // their own folders are gone.
    QTemporaryDir settingsDir;
    const QString ini = settingsDir.filePath("view.ini");
    QString log;
    QString other;
    QByteArray hash;
    view::ScaleMap scales;
    view::ChannelScale volts;
    volts.active = true;
    volts.rawFrom = 0;
    volts.rawTo = 255;
    volts.from = 0;
    volts.to = 5;
    volts.unit = "V";
    scales["Analog1"] = volts;
    {
        Viewer v(ini);
        log = makeVersuch(v.dataFolder);
        // The same file name in another folder with the same records, so the check further down
        // shows that scales go by the path and not by the name.
        other = makeVersuch(v.dir.path());
        hash = sha(log);
        QVERIFY(v.window->openFile(log));
        v.window->setScales(scales);
        QCOMPARE(v.chart().analogLine("Analog1")->name(), QString("Analog1 [V]"));
        // Raw 10 on a scale from 0..255 to 0..5 reads about 0.196.
        QCOMPARE(v.line("Analog1").first().y(), 10 * 5.0 / 255);
        // Only the scaled channel is read on its scale.
        QCOMPARE(v.line("Analog2").first().y(), 100.0);
        // Another window, the same settings: the file has its scales, another file none.
        Viewer w(ini);
        // The first viewer is still open here, so the scales must be available to a second one at
        // once and not only after the first has closed.
        QVERIFY(w.window->openFile(log));
        QCOMPARE(w.window->scales(), scales);
        QVERIFY(w.window->openFile(other));
        QVERIFY(w.window->scales().empty());
        QCOMPARE(w.chart().analogLine("Analog1")->name(), QString("Analog1"));
        // A name with a link is the same file.
        const QString link = v.dir.filePath("verweis");
        // The link lies in another folder under another name. It has to be resolved before the
        // scales are looked up, and the path reported is that of the file it leads to.
        QVERIFY(QFile::link(log, link));
        QVERIFY(w.window->openFile(link));
        QCOMPARE(w.window->openPath(), log);
        QCOMPARE(w.window->scales(), scales);
        QCOMPARE(sha(log), hash);
    }
    // Not in the log: its bytes are as they were, and the settings hold the scale.
    QSettings settings(ini, QSettings::IniFormat);
    // Both viewers were destroyed at the end of the block, and a QSettings object writes what is
    // pending when it goes, so a fresh one reads the final state of the file.
    QVERIFY(settings.allKeys().join(' ').contains("einheit"));
}

void TestViewer::badFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << "missing"
                             << "wurde nicht gefunden";
    QTest::newRow("folder") << "folder"
                            << "ist ein Ordner und keine Log-Datenbank";
    QTest::newRow("empty file") << "empty"
                                << "ist leer und keine Log-Datenbank";
    QTest::newRow("text file") << "text"
                               << "ist keine SQLite-Datenbank";
    QTest::newRow("random bytes") << "random"
                                  << "ist keine SQLite-Datenbank";
    // The first 16 bytes are right here, so the file passes for SQLite at first sight and is
    // refused only when the database is read. That is why the message differs from that for plain
    // random bytes.
    QTest::newRow("random bytes after the SQLite header") << "header"
                                                          << "die Datei ist keine Datenbank";
    QTest::newRow("foreign SQLite file") << "foreign"
                                         << "keine Log-Datenbank: es fehlen";
    QTest::newRow("a log cut short") << "cut"
                                     << "beschädigt";
}

void TestViewer::badFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    Viewer v;
    const QString good = makeVersuch(v.dataFolder);
    // A good log is opened first, so that there is something for the failed opening to leave
    // alone.
    QVERIFY(v.window->openFile(good));
    const int points = int(v.line("Analog1").size());
    QTemporaryDir dir;
    // For "missing" none of the branches below applies: the name is never created, and the folder
    // has to stay as it is.
    QString file = dir.filePath("datei");
    if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("datei"));
    } else if (kind == "empty") {
        QVERIFY(writeAll(file, QByteArray()));
    } else if (kind == "text") {
        QVERIFY(writeAll(file, "Zeit;Wert\n12:00;5\n"));
    } else if (kind == "random" || kind == "header") {
        QByteArray bytes(8192, '\0');
        // A fixed seed gives the same bytes on every run.
        QRandomGenerator g(7);
        for (char& c : bytes)
            c = char(g.bounded(256));
        // The length is given as 16 because the header ends in a zero byte, which would otherwise
        // be taken for the end of the text.
        if (kind == "header")
            bytes.replace(0, 16, QByteArray("SQLite format 3\0", 16));
        QVERIFY(writeAll(file, bytes));
    } else if (kind == "foreign") {
        // A sound database without the tables of a log: it opens without trouble and can only be
        // refused for what it lacks.
        QCOMPARE(rawExec(file,
                         "CREATE TABLE kunden (id INTEGER PRIMARY KEY, name TEXT);"
                         "INSERT INTO kunden (name) VALUES ('Meier')",
                         true),
                 QString());
    } else if (kind == "cut") {
        // The log maker returns the path it used, and this replaces the plain name chosen above.
        file = makeLog(dir.path(), "datei");
        QCOMPARE(rawFill(file, 2000, 0, "2026-12-01 08:00:00"), QString());
        QFile f(file);
        // Half of 2000 records stays, so the header is whole while pages it counts on are gone.
        // The damage shows only on reading, not from the file's beginning.
        QVERIFY(f.resize(f.size() / 2));
    }
    // Taken after the bad file is built and before it is opened, so that a change or a file left
    // behind by the attempt is seen.
    const QStringList before = folderState(dir.path());
    QVERIFY(!v.window->openFile(file));
    QCOMPARE(v.sink.messages.size(), 1);
    QVERIFY2(v.sink.messages[0].contains(message), qPrintable(v.sink.messages[0]));
    // The message names the file as the system writes paths, so the user can tell which one was
    // refused.
    QVERIFY2(v.sink.messages[0].contains(QDir::toNativeSeparators(file)),
             qPrintable(v.sink.messages[0]));
    QCOMPARE(folderState(dir.path()), before);
    // The viewer goes on with what it showed.
    QCOMPARE(v.window->openPath(), good);
    // The old line is still there in full: a failed opening must not clear the data before the new
    // file has proved good.
    QCOMPARE(int(v.line("Analog1").size()), points);
    QVERIFY(v.window->openFile(good));
}

void TestViewer::commandLine_data()
{
    // Arguments are kept as bytes and not as text, since that is how they reach a program; only so
    // can the last row pass one that is not valid UTF-8.
    QTest::addColumn<QList<QByteArray>>("args");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("screenshot");
    QTest::addColumn<bool>("follow");
    QTest::addColumn<bool>("help");
    QTest::addColumn<QString>("error");
    using L = QList<QByteArray>;
    QTest::newRow("nothing") << L{} << ""
                             << "" << false << false << "";
    QTest::newRow("a file") << L{"Datenbanken/Versuch1"} << "Datenbanken/Versuch1"
                            << "" << false << false << "";
    QTest::newRow("follow a file") << L{"--follow", "log"} << "log"
                                   << "" << true << false << "";
    QTest::newRow("screenshot") << L{"--screenshot", "b.png", "log"} << "log"
                                << "b.png" << false << false << "";
    QTest::newRow("screenshot with =") << L{"--screenshot=b.png"} << ""
                                       << "b.png" << false << false << "";
    // After "--" everything is a file name, even one that looks like an option.
    QTest::newRow("a file named like an option") << L{"--", "--follow"} << "--follow"
                                                 << "" << false << false << "";
    QTest::newRow("help") << L{"--help"} << ""
                          << "" << false << true << "";
    QTest::newRow("two files") << L{"a", "b"} << ""
                               << "" << false << false << "nur eine Datei";
    QTest::newRow("unknown option") << L{"--zoom"} << ""
                                    << "" << false << false << "Unbekannte Option „--zoom“";
    QTest::newRow("screenshot without file") << L{"--screenshot"} << ""
                                             << "" << false << false << "--screenshot fehlt";
    // In the rows with an error the other columns are not compared, because the test ends once the
    // message has been checked.
    QTest::newRow("follow without file") << L{"--follow"} << ""
                                         << "" << true << false << "--follow braucht eine Datei";
    QTest::newRow("not UTF-8") << L{"x\xff"} << ""
                               << "" << false << false << "kein gültiger Text";
}

void TestViewer::commandLine()
{
    QFETCH(QList<QByteArray>, args);
    QFETCH(QString, error);
    const ViewerOptions o = parseViewerOptions(args);
    // No error expected is a case of its own: every text contains the empty one, so contains()
    // alone would let an unexpected error through.
    QVERIFY2(error.isEmpty() ? o.error.isEmpty() : o.error.contains(error), qPrintable(o.error));
    if (!error.isEmpty())
        return;
    // QTEST compares the value with the column of that name in the current row.
    QTEST(o.file, "file");
    QTEST(o.screenshot, "screenshot");
    QTEST(o.follow, "follow");
    QTEST(o.help, "help");
}

// The window needs widgets, so this main makes a QApplication, unlike that of the data tests.
QTEST_MAIN(TestViewer)
#include "tst_viewer.moc"
