// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/EventListModel.h"
#include "main/Wiring.h"
#include "support/MainFixture.h"
#include "ui_frmMain.h"
#include "widgets/ClickableLabel.h"
#include "widgets/FileList.h"
#include "widgets/Indicator.h"
#include "widgets/VbColor.h"

#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QtTest>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

// Drives the main window through its widgets and handlers and checks what it then shows, stores
// and asks of the board. A function builds what it needs anew, usually a MainFixture with a fake
// board, or the application itself where folders and options matter; no window outlives the
// function that built it. Time for the polling and hold-off timers is virtual and passes only when
// a test advances the scheduler. A slot ending in _data fills a table, and the slot of the same
// name without that ending runs once per row, fetching the columns by name.
class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startUpState_data();
    void startUpState();
    void geometry_data();
    void geometry();
    void tabOrder();
    void fixedSizeAndFrameless();
    void missingDataFolder();
    void holdOffTimersSleepWhenIdle();
    void dataFolderInTheWay_data();
    void dataFolderInTheWay();
    void fileListShowsEveryFile();
    void fileListNameNotText();
    void buttonLabelsReportIndex();
    void connectSequence_data();
    void connectSequence();
    void missingDriver();
    void boardLost();
    void closeWithoutConnect();
    void noTickBeforeConnect();
    void pollingTick_data();
    void pollingTick();
    void tickRestartsAfterItsEnd();
    void periodScrollBar();
    void nameBoxesTakeThirtyCharacters_data();
    void nameBoxesTakeThirtyCharacters();
    void demoWiring();
    void options_data();
    void options();
};

using Probe = std::function<QString(frmMain&)>;
// Test table columns go through Qt's meta-type system, so the function type must be registered
// before addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(Probe)

namespace {
// Colours are compared as decimal text so they fit the same QString column as captions. Red sits
// in the lowest byte: 255 is red, 65280 green, 65535 yellow and 16777215 white.
QString color(uint32_t c)
{
    return QString::number(c);
}
QString bg(const QWidget* w)
{
    return color(widgetBackground(w));
}
QString yes(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

// Each row pairs a probe, which reads one property of a new window and returns it as text, with
// the text expected. Since numbers, booleans and colours are turned into text too, one test body
// serves all rows, and a new check needs only a new row.
void TestMainWindow::startUpState_data()
{
    QTest::addColumn<Probe>("probe");
    QTest::addColumn<QString>("expected");
    auto row = [](const char* name, Probe p, const QString& v) { QTest::newRow(name) << p << v; };
    row(
        "caption", [](frmMain& w) { return w.windowTitle(); }, "Travik - Access");
    row(
        "Label1", [](frmMain& w) { return w.ui()->Label1->text(); }, "1");
    row(
        "HScroll1", [](frmMain& w) { return QString::number(w.ui()->HScroll1->value()); }, "1");
    // Of the three timers only tmrAnalog runs from the start; Timer1 and Timer2 must be created
    // stopped, with their intervals already set.
    row(
        "tmrAnalog runs", [](frmMain& w) { return yes(w.tmrAnalog().isEnabled()); }, "true");
    row(
        "tmrAnalog interval", [](frmMain& w) { return QString::number(w.tmrAnalog().interval()); },
        "1000");
    row(
        "Timer1 stopped", [](frmMain& w) { return yes(w.Timer1().isEnabled()); }, "false");
    row(
        "Timer1 interval", [](frmMain& w) { return QString::number(w.Timer1().interval()); }, "50");
    row(
        "Timer2 stopped", [](frmMain& w) { return yes(w.Timer2().isEnabled()); }, "false");
    row(
        "Timer2 interval", [](frmMain& w) { return QString::number(w.Timer2().interval()); },
        "1000");
    // The index is captured by value because the probe runs later, in startUpState(), when this
    // loop and its variable are long gone.
    for (int k = 0; k < 7; ++k)
        QTest::addRow("txtFkt(%d) empty", k)
            << Probe([k](frmMain& w) { return w.txtFkt[k]->text(); }) << QString();
    for (int j = 0; j < 2; ++j) {
        QTest::addRow("lblAlg(%d)", j)
            << Probe([j](frmMain& w) { return w.lblAlg[j]->text(); }) << "0";
        QTest::addRow("chkAnalog(%d) clear", j)
            << Probe([j](frmMain& w) { return yes(w.chkAnalog[j]->isChecked()); }) << "false";
    }
    // 16777215 is 0xFFFFFF, white, the colour the polling tick gives an inactive input.
    for (int i = 0; i < 5; ++i)
        QTest::addRow("shpDg(%d) white", i)
            << Probe([i](frmMain& w) { return color(w.shpDg[i]->fillColor()); }) << "16777215";
    const char* captions[] = {"Analog 1",  "Analog 2",  "Digital 1", "Digital 2",
                              "Digital 3", "Digital 4", "Digital 5"};
    for (int k = 0; k < 7; ++k)
        QTest::addRow("lblBeschr(%d)", k)
            << Probe([k](frmMain& w) { return w.lblBeschr[k]->text(); }) << captions[k];
    row(
        "lsEventsAna empty",
        [](frmMain& w) { return QString::number(w.lsEventsAnaModel->count()); }, "0");
    row(
        "lsEventsDig empty",
        [](frmMain& w) { return QString::number(w.lsEventsDigModel->count()); }, "0");
    // A long line is cut at the list's edge, not shortened with "…".
    auto elide = [](const QAbstractItemView* v) {
        return v->textElideMode() == Qt::ElideNone ? QStringLiteral("none")
                                                   : QStringLiteral("elided");
    };
    row(
        "lsEventsAna not elided", [elide](frmMain& w) { return elide(w.ui()->lsEventsAna); },
        "none");
    row(
        "lsEventsDig not elided", [elide](frmMain& w) { return elide(w.ui()->lsEventsDig); },
        "none");
    row(
        "flOrt not elided", [elide](frmMain& w) { return elide(w.ui()->flOrt); }, "none");
    row(
        "lblStatusCard", [](frmMain& w) { return w.ui()->lblStatusCard->text(); },
        "8055 - Offline");
    row(
        "lblStatusDB", [](frmMain& w) { return w.lblStatusDB[0]->text(); }, "Datenbank - Offline");
    row(
        "lblLoadDB caption", [](frmMain& w) { return w.lblLoadDB[0]->text(); }, "Lade Datenbank");
    row(
        "lblLoadDB red", [](frmMain& w) { return bg(w.lblLoadDB[0]); }, "255");
    row(
        "lblCon caption", [](frmMain& w) { return w.lblCon[0]->text(); },
        "Connect /Disconnect to 8055");
    row(
        "lblCon red", [](frmMain& w) { return bg(w.lblCon[0]); }, "255");
    row(
        "lblDigital caption", [](frmMain& w) { return w.lblDigital[0]->text(); }, "Digital Aktiv");
    row(
        "lblDigital dark red", [](frmMain& w) { return bg(w.lblDigital[0]); }, "192");
    row(
        "lblAnalog caption", [](frmMain& w) { return w.lblAnalog[0]->text(); }, "Analog-Aktiv");
    row(
        "lblAnalog dark red", [](frmMain& w) { return bg(w.lblAnalog[0]); }, "192");
    row(
        "lblUpd", [](frmMain& w) { return w.lblUpd[0]->text(); }, "Update-Zeit");
    row(
        "Command1", [](frmMain& w) { return w.ui()->Command1->text(); }, "Refrech");
    row(
        "Frame1", [](frmMain& w) { return w.ui()->Frame1->title(); }, "Analoge Eingänge");
    row(
        "Frame2", [](frmMain& w) { return w.ui()->Frame2->title(); }, "Digitale Eingänge");
    row(
        "menu", [](frmMain& w) { return w.ui()->mnuDB->title(); }, "Datenbak");
    row(
        "menu entry", [](frmMain& w) { return w.ui()->mnuDBCreate->text(); }, "Erstellen");
    // Checks background and text colour in one row, joined by a slash: 0 is black and 65535 is
    // yellow. The text colour comes from the palette's WindowText role, so it has to be set there
    // to be seen here.
    row(
        "status colours",
        [](frmMain& w) {
            return bg(w.ui()->lblStatusCard) + "/" +
                   color(vbcolor::fromQColor(
                       w.ui()->lblStatusCard->palette().color(QPalette::WindowText)));
        },
        "0/65535");
    row(
        "iMessreiheDig", [](frmMain& w) { return QString::number(w.iMessreiheDig()); }, "0");
    row(
        "iMessreiheAna", [](frmMain& w) { return QString::number(w.iMessreiheAna()); }, "0");
    row(
        "not online", [](frmMain& w) { return yes(w.bCardOnline); }, "false");
    // The two flags are joined by "or", so the row fails if either recording is on at start.
    row(
        "recording off", [](frmMain& w) { return yes(w.bDigitalActive() || w.bAnalogActive()); },
        "false");
    row(
        "nothing selected", [](frmMain& w) { return w.ui()->flOrt->fileName(); }, QString());
}

// Every row gets its own window, so a probe cannot disturb the next one. With the data folder in
// place, start-up must also pass without a single message, whichever property the row looks at.
void TestMainWindow::startUpState()
{
    QFETCH(Probe, probe);
    QFETCH(QString, expected);
    MainFixture f;
    QCOMPARE(probe(*f.window), expected);
    QVERIFY(f.sink.messages.isEmpty());
}

// Positions and sizes are given in twips as left, top, width and height, each relative to the
// widget's parent. A control inside a frame therefore counts from the frame's corner, not the
// window's.
void TestMainWindow::geometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    auto row = [](const char* n, int l, int t, int w, int h) {
        QTest::newRow(n) << QString::fromLatin1(n) << QRect(l, t, w, h);
    };
    row("lblLoadDB_0", 120, 120, 3615, 375);
    row("lblCon_0", 120, 600, 3615, 375);
    row("flOrt", 5280, 120, 4335, 1455);
    row("Command1", 8160, 1560, 1455, 315);
    row("Frame1", 120, 1920, 5055, 3135);
    row("lsEventsAna", 5280, 2040, 4455, 2985);
    row("Frame2", 120, 5040, 5055, 3135);
    row("lsEventsDig", 5280, 5160, 4455, 2985);
    row("lblStatusCard", 0, 8280, 6615, 255);
    row("lblStatusDB_0", 6600, 8280, 3255, 255);
    row("txtFkt_1", 1200, 720, 2295, 285);
    row("chkAnalog_0", 4680, 360, 255, 255);
    row("HScroll1", 1200, 1560, 2775, 255);
    row("Label1", 4080, 1560, 855, 255);
    row("lblAnalog_0", 3840, 2760, 1095, 255);
    row("txtFkt_6", 1200, 2280, 3015, 285);
    row("shpDg_3", 4320, 1800, 615, 255);
    row("lblBeschr_4", 120, 1320, 975, 255);
    row("lblDigital_0", 3960, 2760, 975, 255);
}

void TestMainWindow::geometry()
{
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    MainFixture f;
    // Looks the widget up by its object name, so renaming a control in the form breaks its row
    // here rather than the compilation.
    auto* w = f.window->findChild<QWidget*>(name);
    QVERIFY(w);
    // Fifteen twips make one pixel: lblLoadDB_0 at 120, 120 with 3615 by 375 becomes 8, 8 with 241
    // by 25. The values in the table are all multiples of 15, so the integer division drops
    // nothing; a row off that grid would be cut towards zero.
    QCOMPARE(w->geometry(),
             QRect(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15));
}

void TestMainWindow::tabOrder()
{
    MainFixture f;
    frmMain& w = *f.window;
    // Lines in both lists: a list must pass Tab on, not move between its rows.
    for (EventListModel* m : {w.lsEventsAnaModel, w.lsEventsDigModel})
        for (const char* line : {"erste Zeile", "zweite Zeile", "dritte Zeile"})
            m->addTop(QString::fromLatin1(line));
    // Keyboard focus exists only in an active window, so the window must be shown and activated
    // before the first key is sent.
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The order is neither that of the array indexes nor that of the screen: txtFkt_1 comes before
    // txtFkt_0, and the two event lists stand far apart. The walk starts at flOrt, which must have
    // the focus when the window opens.
    const QStringList expected{"flOrt",    "lsEventsAna", "txtFkt_1",    "txtFkt_0",   "HScroll1",
                               "txtFkt_5", "txtFkt_4",    "txtFkt_3",    "txtFkt_2",   "txtFkt_6",
                               "Command1", "chkAnalog_0", "chkAnalog_1", "lsEventsDig"};
    auto focused = [] {
        QWidget* fw = QApplication::focusWidget();
        return fw ? fw->objectName() : QStringLiteral("(none)");
    };
    // Returns one name more than there are key presses, because the widget focused at the start is
    // noted first. Each key goes to whichever widget has the focus at that moment, as real typing
    // would.
    auto walk = [&](Qt::Key key, int presses) {
        QStringList seen{focused()};
        for (int i = 0; i < presses; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            seen << focused();
        }
        return seen;
    };
    // Twice round and back to the start: the order wraps.
    QCOMPARE(walk(Qt::Key_Tab, 2 * expected.size()),
             expected + expected + QStringList{expected.first()});
    // Backwards the same way.
    QStringList reversed{expected.first()};
    // Starting from the first widget, Backtab must wrap to the last one and run down to the first
    // again. For 14 widgets that gives 15 names, matching the 14 presses below.
    for (auto it = expected.crbegin(); it != expected.crend(); ++it)
        reversed << *it;
    QCOMPARE(walk(Qt::Key_Backtab, expected.size()), reversed);
}

void TestMainWindow::fixedSizeAndFrameless()
{
    MainFixture f;
    frmMain& w = *f.window;
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(w.ui()->client->size(), QSize(657, 568));
    // Equal minimum and maximum sizes are what keeps the window from being resized.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    for (auto* l : {w.lblLoadDB[0], w.lblCon[0]}) {
        QVERIFY(l->font().bold());
        QCOMPARE(l->font().pointSizeF(), 11.25);
        // Compares the family the label asks for, not the one the system substitutes, so the font
        // need not be installed. value(0) yields an empty string for an empty list, which fails
        // the comparison instead of reading out of range.
        QCOMPARE(l->font().families().value(0), QStringLiteral("Palatino Linotype"));
    }
}

void TestMainWindow::missingDataFolder()
{
    // The window is handed a folder that is not there (it could not be made):
    // it says so and goes on with an empty list.
    MainFixture f(QDateTime(QDate(2026, 12, 18), QTime(12, 0)), false);
    QCOMPARE(f.sink.messages.size(), 1);
    QVERIFY(f.sink.messages[0].contains(QStringLiteral("Datenbanken")));
    QCOMPARE(f.window->ui()->flOrt->count(), 0);
    // Connecting and polling must not depend on the data folder. 200 ms covers several 50 ms
    // polling intervals, so the board must have been read by then.
    FakeBoard& b = f.connect();
    f.scheduler.advance(200);
    QVERIFY(b.digitalReads > 0);
}

// The hold-off timers tick only while a hold-off runs: with nothing connected,
// or nothing held off, nothing wakes the program but the polling.
void TestMainWindow::holdOffTimersSleepWhenIdle()
{
    MainFixture f;
    QVERIFY(f.window->tmrAnalog().isEnabled()); // as designed, from start-up
    // One full interval of tmrAnalog. It was started at design time with nothing held off, so its
    // first tick must stop it.
    f.scheduler.advance(1000);
    QVERIFY(!f.window->tmrAnalog().isEnabled());
    QVERIFY(!f.window->Timer2().isEnabled());
    f.scheduler.advance(60000);
    QVERIFY(!f.window->tmrAnalog().isEnabled());

    // Polled, an input active, recording off: the hold-off still runs as designed ...
    FakeBoard& b = f.connect();
    b.mask = 1;
    f.window->chkAnalog[0]->setChecked(true);
    // Two polling intervals of 50 ms, enough for a tick to see the active input and the ticked box
    // and to start both hold-offs.
    f.scheduler.advance(100);
    QVERIFY(f.window->bDigBusy() && f.window->Timer2().isEnabled());
    QVERIFY(f.window->bAnaBusy() && f.window->tmrAnalog().isEnabled());
    // ... and once nothing starts it again, its timer sleeps.
    b.mask = 0;
    f.window->chkAnalog[0]->setChecked(false);
    // Longer than the 1000 ms interval of either hold-off timer, so even a hold-off begun by the
    // last tick that saw an active input has run out.
    f.scheduler.advance(1100);
    QVERIFY(!f.window->bDigBusy() && !f.window->Timer2().isEnabled());
    QVERIFY(!f.window->bAnaBusy() && !f.window->tmrAnalog().isEnabled());
    // The polling timer must survive: only the hold-off timers go to sleep.
    QVERIFY(f.window->Timer1().isEnabled());
}

// A link is judged by what it leads to: one to a folder is used like a folder, while one to a
// file, or to nothing, counts as being in the way.
void TestMainWindow::dataFolderInTheWay_data()
{
    QTest::addColumn<QString>("what"); // what stands at Datenbanken beside the program
    QTest::addColumn<bool>("moved");   // the data goes to the user's folder instead
    QTest::newRow("nothing: made there") << "nothing" << false;
    QTest::newRow("a folder") << "folder" << false;
    QTest::newRow("a link to a folder") << "linkToFolder" << false;
    QTest::newRow("a regular file") << "file" << true;
    QTest::newRow("a dangling link") << "dangling" << true;
    QTest::newRow("a link to a file") << "linkToFile" << true;
}

// Something other than a folder named Datenbanken beside the program: the data
// goes to the user's folder, and the window says so once, at start.
void TestMainWindow::dataFolderInTheWay()
{
    QFETCH(QString, what);
    QFETCH(bool, moved);
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("prog"));
    const QString own = program + QStringLiteral("/Datenbanken");
    const QString user = dir.filePath(QStringLiteral("user"));
    // Only the program's folder is made here. The user's folder is left out on purpose, since the
    // application has to create it together with Datenbanken when it moves there.
    QVERIFY(QDir().mkpath(program));
    if (what == "folder")
        QVERIFY(QDir().mkpath(own));
    if (what == "linkToFolder") {
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("woanders"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("woanders")), own));
    }
    if (what == "file" || what == "linkToFile") {
        // For "file" the regular file takes the name Datenbanken itself; for "linkToFile" it is
        // made as datei, and the link to it follows below. The block closes the file before the
        // application starts.
        QFile f(what == "file" ? own : dir.filePath(QStringLiteral("datei")));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    if (what == "linkToFile")
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("datei")), own));
    // The target is never created, so the link exists as a directory entry but leads nowhere.
    if (what == "dangling")
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nichts")), own));

    // Scheduler and sink are declared before the application, which is given pointers to both:
    // locals are destroyed in reverse order, so they outlive it.
    VirtualScheduler s(QDateTime(QDate(2026, 12, 18), QTime(12, 0)));
    ListMessageSink sink;
    // The option --demo selects the demo board, so the click on connect further down needs no
    // hardware.
    Application app(parseOptions({"--demo"}), program, user, &s, &s, &sink);
    const QString status = app.window().lblStatusDB[0]->text();
    // Rows where the folder can be used end in this block; what follows applies only to the rows
    // where the data moves.
    if (!moved) {
        QCOMPARE(app.dataFolder(), own);
        QVERIFY2(sink.messages.isEmpty(), qPrintable(sink.messages.join('\n')));
        QCOMPARE(status, QStringLiteral("Datenbank - Offline"));
        return;
    }
    const QString elsewhere = user + QStringLiteral("/Datenbanken");
    QCOMPARE(app.dataFolder(), elsewhere);
    QVERIFY(QFileInfo(elsewhere).isDir());
    QCOMPARE(sink.messages.size(), 1);
    // The message has to name both places, the one that could not be used and the one used
    // instead.
    QVERIFY2(sink.messages[0].contains(own) && sink.messages[0].contains(elsewhere),
             qPrintable(sink.messages[0]));
    // The label now names the folder in use, in place of the usual offline text, so the move stays
    // visible after the message is gone.
    QVERIFY2(status.contains(elsewhere), qPrintable(status));
    // Once: what the program does afterwards tells nothing more about it.
    app.window().lblCon_Click(0);
    app.window().Command1_Click();
    s.advance(2000);
    QCOMPARE(sink.messages.size(), 1);
}

void TestMainWindow::fileListShowsEveryFile()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Datenbanken"));
    QDir().mkpath(folder);
    // The temporary QFile creates an empty file and closes it at the end of the statement. The
    // names cover a known ending, no ending at all, another ending and a "-wal" file.
    for (const char* n : {"log.db", "Messung", "x.mdb", "log.db-wal"})
        QFile(folder + "/" + n).open(QIODevice::WriteOnly);
    VirtualScheduler s(QDateTime::currentDateTime());
    ListMessageSink sink;
    Platform p{s, s, sink, folder};
    mod8055 board({});
    modFkt fkt;
    frmMain w(p, board, fkt);
    QStringList shown;
    for (int i = 0; i < w.ui()->flOrt->count(); ++i)
        shown << w.ui()->flOrt->name(i);
    // Files are listed whatever their ending, except the "-wal" one. The order ignores case: by
    // character code "Messung" would come before "log.db", as capitals sort first.
    QCOMPARE(shown, (QStringList{"log.db", "Messung", "x.mdb"}));
}

// A name that is not valid UTF-8 cannot be listed without naming another file
// ("x\xff" would read "x\uFFFD"): the list leaves it out and says so, once.
void TestMainWindow::fileListNameNotText()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Datenbanken"));
    QDir().mkpath(folder);
    // Uses the system call because a QString file name cannot carry a byte such as 0xff unchanged.
    // O_EXCL makes the call fail if the name already exists, so two names can never fall together
    // unnoticed.
    auto make = [&](const QByteArray& name) {
        const int fd = ::open((QFile::encodeName(folder) + '/' + name).constData(),
                              O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    };
    make("gut");
    make("x\xff");
    make("x\xef\xbf\xbd"); // x\uFFFD itself is a good name
    make("x\xff-wal");     // never listed anyway
    make(".z\xff");
    VirtualScheduler s(QDateTime::currentDateTime());
    ListMessageSink sink;
    Platform p{s, s, sink, folder};
    mod8055 board({});
    modFkt fkt;
    frmMain w(p, board, fkt);
    // Reads the list afresh at each call, because it is checked once after start-up and again
    // after the refreshes.
    auto shown = [&] {
        QStringList out;
        for (int i = 0; i < w.ui()->flOrt->count(); ++i)
            out << w.ui()->flOrt->name(i);
        return out;
    };
    QCOMPARE(shown(), (QStringList{"gut", QStringLiteral("x\uFFFD")}));
    QCOMPARE(sink.messages.size(), 1);
    // The message writes the bad byte as an escape, a backslash followed by xFF, so the file can
    // be told apart from the one whose name really holds U+FFFD.
    QVERIFY2(sink.messages[0].contains(QStringLiteral("x\\xFF")) &&
                 sink.messages[0].contains(QStringLiteral("UTF-8")),
             qPrintable(sink.messages[0]));
    qInfo("%s", qPrintable(sink.messages[0]));

    // A refresh that meets the same bad name again stays silent. "Once" is counted per name,
    // though: the new name y\xfe below brings a second message, and the list itself stays the
    // same.
    w.Command1_Click();
    QCOMPARE(sink.messages.size(), 1);
    make("y\xfe");
    w.Command1_Click();
    QCOMPARE(sink.messages.size(), 2);
    QVERIFY2(sink.messages[1].contains(QStringLiteral("y\\xFE")), qPrintable(sink.messages[1]));
    QCOMPARE(shown(), (QStringList{"gut", QStringLiteral("x\uFFFD")}));
}

// Sends real mouse clicks, so the path from the label through its signal to the window's handler
// is covered, not just the handler. Each label is element 0 of its array and must report that
// index.
void TestMainWindow::buttonLabelsReportIndex()
{
    MainFixture f;
    for (auto* l : {f.window->lblLoadDB[0], f.window->lblCon[0], f.window->lblDigital[0],
                    f.window->lblAnalog[0]}) {
        QSignalSpy spy(l, &ClickableLabel::clicked);
        QTest::mouseClick(l, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 0);
    }
    // The clicks reached their handlers.
    QCOMPARE(f.window->bCardOnline, true);
    QCOMPARE(f.window->bDigitalActive(), true);
    QCOMPARE(f.window->bAnalogActive(), true);
}

// Each step: a click on connect with the board's answer to OpenDevice, then the state.
void TestMainWindow::connectSequence_data()
{
    // The first four columns hold one entry per click and must be equally long, as the test walks
    // them with one index. The last holds the board calls of the whole sequence.
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("status");
    QTest::addColumn<QStringList>("button");
    QTest::addColumn<QList<bool>>("polling");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("connect") << QList<int>{0} << QStringList{"8055 ist Online ( 0 )"}
                             << QStringList{"65280"} << QList<bool>{true} << QStringList{"open(0)"};
    // The second click disconnects: the button turns from green (65280) to red (255), yet polling
    // stays on. The board is only closed in that step, not opened, but the answer entry still
    // counts because the test compares it with lCardResult.
    QTest::newRow("connect, disconnect")
        << QList<int>{0, 0} << QStringList{"8055 ist Online ( 0 )", "Offline"}
        << QStringList{"65280", "255"} << QList<bool>{true, true}
        << QStringList{"open(0)", "close"};
    // A failed first connect leaves the button red and must not start the polling timer.
    QTest::newRow("not found") << QList<int>{-1} << QStringList{"8055 nicht gefunden.( 0 )"}
                               << QStringList{"255"} << QList<bool>{false}
                               << QStringList{"open(0)"};
    // Neither the disconnect nor the failed attempt stops Timer1, so it still runs from the first,
    // successful connect.
    QTest::newRow("failed connect after a disconnect keeps polling")
        << QList<int>{0, 0, -1}
        << QStringList{"8055 ist Online ( 0 )", "Offline", "8055 nicht gefunden.( 0 )"}
        << QStringList{"65280", "255", "255"} << QList<bool>{true, true, true}
        << QStringList{"open(0)", "close", "open(0)"};
    QTest::newRow("reconnect") << QList<int>{0, 0, 0}
                               << QStringList{"8055 ist Online ( 0 )", "Offline",
                                              "8055 ist Online ( 0 )"}
                               << QStringList{"65280", "255", "65280"}
                               << QList<bool>{true, true, true}
                               << QStringList{"open(0)", "close", "open(0)"};
}

void TestMainWindow::connectSequence()
{
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, status);
    QFETCH(QStringList, button);
    QFETCH(QList<bool>, polling);
    QFETCH(QStringList, calls);
    MainFixture f;
    for (int i = 0; i < answers.size(); ++i) {
        // The answer must be set before the click, since the handler asks the board at once.
        f.fake->openResult = answers[i];
        f.window->lblCon_Click(0);
        QCOMPARE(f.window->ui()->lblStatusCard->text(), status[i]);
        QCOMPARE(bg(f.window->lblCon[0]), button[i]);
        QCOMPARE(f.window->Timer1().isEnabled(), polling[i]);
        QCOMPARE(f.window->lCardResult, answers[i]);
    }
    // Compares the full list in order, so an extra, missing or swapped call to the board fails the
    // row.
    QCOMPARE(f.fake->calls, calls);
}

void TestMainWindow::missingDriver()
{
    MainFixture f;
    // With a library missing, its text takes the place of the usual "nicht gefunden" status word
    // for word, and the window behaves as after any other failed connect.
    f.fake->missingLibrary =
        QStringLiteral("Die USB-Bibliothek fehlt: bitte libhidapi-hidraw0 installieren.");
    f.window->lblCon_Click(0);
    QCOMPARE(f.window->ui()->lblStatusCard->text(), f.fake->missingLibrary);
    QCOMPARE(bg(f.window->lblCon[0]), QStringLiteral("255"));
    QVERIFY(!f.window->Timer1().isEnabled());
    QVERIFY(!f.window->bCardOnline);
    // Ending the program with it closes silently.
    f.window.reset();
}

void TestMainWindow::boardLost()
{
    MainFixture f;
    FakeBoard& b = f.connect();
    b.mask = 1;
    // 60 ms holds one polling tick, at 50 ms, which sees the input active. The next 60 ms reach
    // the tick at 100 ms, and that one picks up the notice.
    f.scheduler.advance(60);
    b.mask = 0;
    b.notice = board::Notice{QStringLiteral("8055 getrennt"), true};
    f.scheduler.advance(60);
    QCOMPARE(f.window->ui()->lblStatusCard->text(), QStringLiteral("8055 getrennt"));
    QVERIFY(!f.window->bCardOnline);
    QCOMPARE(bg(f.window->lblCon[0]), QStringLiteral("255"));
    // A click tries again rather than disconnecting.
    f.window->lblCon_Click(0);
    // Once the loss has put the window offline, the same button connects: the last call is an open
    // and not a close.
    QCOMPARE(b.calls.last(), QStringLiteral("open(0)"));
    QCOMPARE(f.window->ui()->lblStatusCard->text(), QStringLiteral("8055 ist Online ( 0 )"));
}

void TestMainWindow::closeWithoutConnect()
{
    MainFixture f;
    // Building the window alone makes no driver; it is made on first use.
    QCOMPARE(f.driversMade, 0);
    // The end of the program binds the driver and closes it, once.
    f.window.reset();
    QCOMPARE(f.driversMade, 1);
    QCOMPARE(f.fake->calls, QStringList{QStringLiteral("close")});
}

void TestMainWindow::noTickBeforeConnect()
{
    MainFixture f;
    f.fake->mask = 31;
    f.fake->analog1 = 99;
    // Long enough for 100 polling intervals. The board has values ready that would show at once,
    // 99 and five active inputs, so unchanged labels and white shapes prove that nothing was read.
    f.scheduler.advance(5000);
    QCOMPARE(f.fake->digitalReads, 0);
    QCOMPARE(f.window->lblAlg[0]->text(), QStringLiteral("0"));
    QCOMPARE(f.window->shpDg[0]->fillColor(), vbcolor::White);
}

// Bit 0 of the mask belongs to input 1 and bit 4 to input 5, and the letters run from input 1 to
// 5. A mask of 4 has only bit 2 set, so the third letter is red: "wwrww".
void TestMainWindow::pollingTick_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("analog1");
    QTest::addColumn<int>("analog2");
    QTest::addColumn<QString>("lit"); // indicator colours, r = red, w = white
    QTest::newRow("all inactive") << 0 << 0 << 0 << "wwwww";
    QTest::newRow("input 3") << 4 << 128 << 255 << "wwrww";
    QTest::newRow("all five") << 31 << 1 << 2 << "rrrrr";
    // All bits are set except the lowest five, so any indicator turning red would mean that a
    // higher bit was taken for an input.
    QTest::newRow("bits above 4 ignored") << int(0xffffffe0) << 0 << 0 << "wwwww";
    // 1 + 16 + 64 sets bits 0, 4 and 6; bits 0 and 4 light inputs 1 and 5, and bit 6 has no
    // indicator.
    QTest::newRow("inputs 1 and 5 with high bits") << (1 | 16 | 64) << 0 << 0 << "rwwwr";
    QTest::newRow("negative values") << 2 << -5 << -2147483647 << "wrwww";
}

void TestMainWindow::pollingTick()
{
    QFETCH(int, mask);
    QFETCH(int, analog1);
    QFETCH(int, analog2);
    QFETCH(QString, lit);
    MainFixture f;
    FakeBoard& b = f.connect();
    b.mask = 31;
    f.scheduler.advance(50); // everything red first, so white must be set
    b.mask = mask;
    b.analog1 = analog1;
    b.analog2 = analog2;
    f.scheduler.advance(50);
    QString seen;
    // A colour other than red or white becomes "?", which matches no row, so a half-updated
    // indicator cannot pass.
    for (int i = 0; i < 5; ++i)
        seen += f.window->shpDg[i]->fillColor() == vbcolor::Red     ? 'r'
                : f.window->shpDg[i]->fillColor() == vbcolor::White ? 'w'
                                                                    : '?';
    QCOMPARE(seen, lit);
    QCOMPARE(f.window->lblAlg[0]->text(), QString::number(analog1));
    QCOMPARE(f.window->lblAlg[1]->text(), QString::number(analog2));
    // Two ticks have passed, the one that set everything red and the one under test. The analog
    // count is also 2, although each tick fills two labels.
    QCOMPARE(b.digitalReads, 2);
    QCOMPARE(b.analogReads, 2);
}

void TestMainWindow::tickRestartsAfterItsEnd()
{
    MainFixture f;
    FakeBoard& b = f.connect();
    // 1000 ms at 50 ms per tick gives exactly 20 reads. The exact number shows that the timer
    // starts again after each tick without drift or doubling.
    f.scheduler.advance(1000);
    QCOMPARE(b.digitalReads, 20);
    // A disconnect leaves polling running.
    f.window->lblCon_Click(0);
    f.scheduler.advance(1000);
    QCOMPARE(b.digitalReads, 40);
}

void TestMainWindow::periodScrollBar()
{
    MainFixture f;
    // The scroll bar's value is the period in seconds, and the timer gets it in milliseconds: 30
    // gives 30000. The bar holds values to its range of 1 to 30, so 31 stays at 30 and 0 becomes
    // 1.
    f.window->ui()->HScroll1->setValue(30);
    QCOMPARE(f.window->ui()->Label1->text(), QStringLiteral("30"));
    QCOMPARE(f.window->tmrAnalog().interval(), 30000);
    f.window->ui()->HScroll1->setValue(31);
    QCOMPARE(f.window->tmrAnalog().interval(), 30000);
    f.window->ui()->HScroll1->setValue(0);
    QCOMPARE(f.window->ui()->Label1->text(), QStringLiteral("1"));
    QCOMPARE(f.window->tmrAnalog().interval(), 1000);

    // With the mouse: an arrow or a page click changes the period at once, on the press;
    // a dragged thumb changes nothing until it is let go.
    f.window->show();
    QScrollBar* bar = f.window->ui()->HScroll1;
    // Finds the centre of a part of the bar by asking the style, so the clicks land correctly
    // whatever the style's layout. The option is filled by hand because QScrollBar's own
    // initStyleOption() is protected.
    auto at = [bar](QStyle::SubControl part) {
        QStyleOptionSlider opt;
        opt.initFrom(bar);
        opt.subControls = QStyle::SC_All;
        opt.orientation = bar->orientation();
        opt.state |= QStyle::State_Horizontal;
        opt.minimum = bar->minimum();
        opt.maximum = bar->maximum();
        opt.sliderPosition = bar->sliderPosition();
        opt.sliderValue = bar->value();
        opt.singleStep = bar->singleStep();
        opt.pageStep = bar->pageStep();
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, bar).center();
    };
    // Joins the shown period and the timer's interval, such as "2/2000", so one comparison catches
    // the two getting out of step.
    auto period = [&f] {
        return f.window->ui()->Label1->text() + QLatin1Char('/') +
               QString::number(f.window->tmrAnalog().interval());
    };
    // One mouse click on a part of the bar, with the text period() must return after it.
    struct Click
    {
        QStyle::SubControl part;
        const char* after;
    };
    // The steps build on each other from the value 1 left above: 2, 3, 2 and 1 again. A page click
    // moves by one just like an arrow. The adding clicks come first because at the minimum there
    // is no page area before the thumb to hit.
    for (const Click& c : {Click{QStyle::SC_ScrollBarAddLine, "2/2000"},
                           Click{QStyle::SC_ScrollBarAddPage, "3/3000"},
                           Click{QStyle::SC_ScrollBarSubLine, "2/2000"},
                           Click{QStyle::SC_ScrollBarSubPage, "1/1000"}}) {
        // Worked out again for every click, since the thumb moves with the value and the page
        // areas with it.
        const QPoint p = at(c.part);
        QTest::mousePress(bar, Qt::LeftButton, {}, p);
        QCOMPARE(period(), QString::fromLatin1(c.after));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, p);
        QCOMPARE(period(), QString::fromLatin1(c.after));
    }
    const QPoint thumb = at(QStyle::SC_ScrollBarSlider);
    QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
    // Moves in small steps past the end of the track, as a hand would, so the thumb runs against
    // its maximum of 30.
    for (int x = thumb.x(); x <= bar->width(); x += 10)
        QTest::mouseMove(bar, QPoint(x, thumb.y()));
    QCOMPARE(bar->sliderPosition(), 30); // the thumb went along
    QCOMPARE(period(), QStringLiteral("1/1000"));
    // Letting go turns the thumb's position into the value, and only then do label and timer
    // follow, straight from 1 to 30.
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width(), thumb.y()));
    QCOMPARE(period(), QStringLiteral("30/30000"));
}

namespace {
const QString kEmoji = QString::fromUcs4(U"\U0001F600", 1); // two UTF-16 units
}

// Thirty characters counted as code points, as SQLite counts them, however the
// text comes in; a surrogate pair is never split.
void TestMainWindow::nameBoxesTakeThirtyCharacters_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("how"); // "type" (each character a key), "paste", "set"
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString x30(30, QLatin1Char('x'));
    const QString e30 = kEmoji.repeated(30);
    // Thirty code points but 59 UTF-16 units. The leading single unit shifts all pairs to odd
    // offsets, so a limit of 60 units would cut the thirtieth emoji in half; the rows with "a" in
    // front are there to catch that.
    const QString a29 = QLatin1Char('a') + kEmoji.repeated(29);
    QTest::newRow("typed, 40 x") << "" << 0 << "type" << QString(40, QLatin1Char('x')) << x30;
    QTest::newRow("typed, 31 outside the BMP") << "" << 0 << "type" << kEmoji.repeated(31) << e30;
    QTest::newRow("typed, a and 30 outside the BMP")
        << "" << 0 << "type" << QLatin1Char('a') + kEmoji.repeated(30) << a29;
    // A full box refuses the new character; it does not push the last one out to make room.
    QTest::newRow("typed into a full box at the front")
        << x30 << 0 << "type" << QStringLiteral("y") << x30;
    QTest::newRow("pasted, a and 40 outside the BMP")
        << "" << 0 << "paste" << QLatin1Char('a') + kEmoji.repeated(40) << a29;
    // "abc" leaves room for 27 more, so after the "a" come 27 of the 40 pasted characters and then
    // "bc". What was already in the box is never cut.
    QTest::newRow("pasted in the middle: the pasted text is cut")
        << "abc" << 1 << "paste" << kEmoji.repeated(40)
        << QLatin1Char('a') + kEmoji.repeated(27) + QStringLiteral("bc");
    QTest::newRow("set, a and 29 outside the BMP") << "" << 0 << "set" << a29 << a29;
    QTest::newRow("set, 31 outside the BMP") << "" << 0 << "set" << kEmoji.repeated(31) << e30;
    QTest::newRow("set, 40 x") << "" << 0 << "set" << QString(40, QLatin1Char('x')) << x30;
    // Each umlaut is one code point but two bytes in UTF-8, so counting bytes would wrongly stop
    // at 15.
    QTest::newRow("set, 30 umlauts")
        << "" << 0 << "set" << QString(30, QChar(0xe4)) << QString(30, QChar(0xe4));
}

void TestMainWindow::nameBoxesTakeThirtyCharacters()
{
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, how);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    MainFixture f;
    for (QLineEdit* t : f.window->txtFkt) {
        QVERIFY(!t->isReadOnly());
        t->setText(before);
        t->setCursorPosition(cursor);
        if (how == QLatin1String("type")) {
            // Goes through code points, so a character outside the BMP arrives as one key event
            // with both surrogates. Going through QChars would send two halves. The cast is needed
            // because toUcs4() yields uint while fromUcs4() takes char32_t.
            for (const uint c : text.toUcs4())
                QTest::sendKeyEvent(QTest::Click, t, Qt::Key_unknown,
                                    QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1),
                                    Qt::NoModifier);
        } else if (how == QLatin1String("paste")) {
            QApplication::clipboard()->setText(text);
            QTest::keyClick(t, Qt::Key_V, Qt::ControlModifier);
        } else {
            t->setText(text);
        }
        QCOMPARE(t->text(), expected);
        // Fails on a lone surrogate, which is what a cut through the middle of a pair would leave
        // behind.
        QVERIFY(t->text().isValidUtf16());
    }
}

// Runs the program's real wiring from the parsed option to the indicators, with only time and
// messages replaced. The demo board's values are not known exactly, so the test asks for variety
// rather than fixed readings.
void TestMainWindow::demoWiring()
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("prog"));
    QDir().mkpath(program);
    VirtualScheduler s(QDateTime(QDate(2026, 12, 18), QTime(9, 0)));
    ListMessageSink sink;
    Options o = parseOptions({QStringLiteral("--demo")});
    Application app(o, program, dir.filePath(QStringLiteral("user")), &s, &s, &sink);
    QCOMPARE(app.dataFolder(), program + QStringLiteral("/Datenbanken"));
    QVERIFY(QFileInfo(app.dataFolder()).isDir());
    frmMain& w = app.window();
    QTest::mouseClick(w.lblCon[0], Qt::LeftButton);
    QCOMPARE(w.ui()->lblStatusCard->text(), QStringLiteral("8055 ist Online ( 0 )"));
    QSet<QString> colours;
    QSet<QString> values;
    for (int i = 0; i < 1200; ++i) { // a minute
        // Moves on by exactly one polling interval, so the state after every single tick is
        // sampled and none is skipped.
        s.advance(50);
        QString c;
        // Builds one digit per indicator, for example "10100" when inputs 1 and 3 are lit. The set
        // then keeps each distinct pattern once.
        for (auto* shp : w.shpDg)
            c += QString::number(shp->fillColor() == vbcolor::Red);
        colours << c;
        values << w.lblAlg[0]->text() + "/" + w.lblAlg[1]->text();
    }
    QVERIFY2(colours.size() > 4, qPrintable(QStringList(colours.values()).join(' ')));
    // Variety alone could come from a few inputs, so each of the five must also have been lit at
    // least once during the minute.
    for (int i = 0; i < 5; ++i) {
        bool lit = false;
        for (const QString& c : colours)
            lit = lit || c[i] == '1';
        QVERIFY2(lit, qPrintable(QStringLiteral("input %1 never lit").arg(i + 1)));
    }
    QVERIFY(values.size() > 100);
    QVERIFY(sink.messages.isEmpty());
}

// Every row states the complete result, including the fields that must stay at their defaults. In
// the error rows the board column shows how far parsing got before the error.
void TestMainWindow::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("board");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("screenshot");
    QTest::addColumn<QString>("answer"); // "help", "version" or empty
    QTest::addColumn<QString>("error");  // what the message must hold; empty: none
    // The board column is a plain int, so the enum values are converted once here and the test
    // body does the same.
    const int usb = int(Options::Board::Usb);
    const int demo = int(Options::Board::Demo);
    const int sim = int(Options::Board::SimInputs);
    auto row = [](const char* name, const QStringList& args, int board, const char* file,
                  const char* record, const char* screenshot, const char* answer,
                  const char* error) {
        QTest::newRow(name) << args << board << QString::fromUtf8(file) << QString::fromUtf8(record)
                            << QString::fromUtf8(screenshot) << QString::fromUtf8(answer)
                            << QString::fromUtf8(error);
    };
    row("none", {}, usb, "", "", "", "", "");
    row("demo", {"--demo"}, demo, "", "", "", "", "");
    row("sim file", {"--sim-inputs", "in.txt"}, sim, "in.txt", "", "", "", "");
    row("sim file with =", {"--sim-inputs=a b"}, sim, "a b", "", "", "", "");
    // Only the first equals sign separates option and value; later ones belong to the value.
    row("sim file with = in it", {"--sim-inputs=a=b"}, sim, "a=b", "", "", "", "");
    // Without a usable value the option has no effect, so the board stays Usb. An empty value
    // counts as missing, whether it is a separate argument or follows an equals sign.
    row("sim without file", {"--sim-inputs"}, usb, "", "", "", "", "--sim-inputs fehlt");
    row("sim with empty file", {"--sim-inputs", ""}, usb, "", "", "", "", "--sim-inputs fehlt");
    row("sim with empty =", {"--sim-inputs="}, usb, "", "", "", "", "--sim-inputs fehlt");
    row("record", {"--demo", "--record", "Lauf 1"}, demo, "", "Lauf 1", "", "", "");
    row("record with =", {"--record=Lauf 1"}, usb, "", "Lauf 1", "", "", "");
    // The options before the error have already taken effect, so the board is Demo here. In the
    // next row --demo comes after the error and is no longer read, so the board stays Usb.
    row("record without name", {"--demo", "--record"}, demo, "", "", "", "", "--record fehlt");
    row("record with empty name", {"--record", "", "--demo"}, usb, "", "", "", "",
        "--record fehlt");
    row("record with empty =", {"--record="}, usb, "", "", "", "", "--record fehlt");
    row("screenshot", {"--screenshot", "bild.png"}, usb, "", "", "bild.png", "", "");
    row("screenshot with =", {"--screenshot=bild.png"}, usb, "", "", "bild.png", "", "");
    row("screenshot without file", {"--screenshot"}, usb, "", "", "", "", "--screenshot fehlt");
    row("screenshot with empty =", {"--screenshot="}, usb, "", "", "", "", "--screenshot fehlt");
    row("help", {"--help"}, usb, "", "", "", "help", "");
    row("-h", {"-h"}, usb, "", "", "", "help", "");
    row("version", {"--version"}, usb, "", "", "", "version", "");
    row("unknown", {"--fast"}, usb, "", "", "", "", "Unbekannte Option: --fast");
    // Option names must match as a whole: --recording=x begins like --record but must not be taken
    // for it.
    row("prefix of an option", {"--recording=x"}, usb, "", "", "", "",
        "Unbekannte Option: --recording=x");
}

void TestMainWindow::options()
{
    QFETCH(QStringList, args);
    QFETCH(QString, answer);
    QFETCH(QString, error);
    const Options o = parseOptions(args);
    // QTEST fetches the expected value from the named column itself, which is why these four
    // columns have no QFETCH above.
    QTEST(int(o.board), "board");
    QTEST(o.simInputs, "file");
    QTEST(o.record, "record");
    QTEST(o.screenshot, "screenshot");
    QCOMPARE(o.help, answer == QLatin1String("help"));
    QCOMPARE(o.version, answer == QLatin1String("version"));
    if (error.isEmpty()) {
        QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
    } else {
        QVERIFY2(o.error.contains(error), qPrintable(o.error));
        // A known option that lacks its value has to be reported as such; calling it unknown as
        // well would mislead the user.
        if (!error.startsWith(QLatin1String("Unbekannte")))
            QVERIFY2(!o.error.contains(QLatin1String("Unbekannte")), qPrintable(o.error));
    }
}

// Supplies main() with a QApplication, which the widgets need, and runs the test slots. The moc
// output is included below because a class with Q_OBJECT declared in a .cpp file has no header
// through which it could be built.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
