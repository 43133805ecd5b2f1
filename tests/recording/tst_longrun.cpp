// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/EventListModel.h"
#include "support/LogFiles.h"
#include "support/MainFixture.h"
#include "ui_frmMain.h"
#include "widgets/FileList.h"

#include <QScrollBar>

#include <QCheckBox>
#include <QDir>
#include <QtTest>

// Runs the main window through a simulated day against a fake board, then compares the log tables,
// the event lists and the process's open descriptors with what such a day must leave behind. The
// one test slot prepares the log and both recorders, steps virtual time second by second while the
// inputs change, and reads everything back at the end. The descriptor baseline must be taken after
// the warm-up, once recording has begun.
class TestLongRun : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("de_DE"))); }
    void dayOfRecording();
};

namespace {
// The listing itself holds a descriptor on the directory, which adds the same to both counts.
// System is asked for as well, because sockets and pipes do not count as plain files.
int openFileDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}
} // namespace

// A day of virtual time with inputs toggling and both recorders on: every
// record has its line, the lists stay within their bound, no descriptor leaks.
void TestLongRun::dayOfRecording()
{
    // Days of durable commits: on a RAM disk where there is one, so fsync costs little.
    const bool shm = QFileInfo(QStringLiteral("/dev/shm")).isWritable();
    MainFixture f(QDateTime(QDate(2026, 12, 18), QTime(12, 0)), true,
                  shm ? QStringLiteral("/dev/shm") : QDir::tempPath());
    QVERIFY(f.dir.isValid());
    const QString db = f.dataFolder + QStringLiteral("/tag");
    logfiles::makeLogDatabase(db);
    f.window->Command1_Click();
    f.window->ui()->flOrt->setFileName(QStringLiteral("tag"));
    FakeBoard& b = f.connect();
    f.window->chkAnalog[0]->setChecked(true);
    f.window->chkAnalog[1]->setChecked(true);
    f.window->lblDigital_Click(0);
    f.window->lblAnalog_Click(0);
    // A period of 2 s gives 43200 rounds a day with two channels each, so about 86400 records; the
    // bound of 80000 below rests on this.
    f.window->ui()->HScroll1->setValue(2);

    b.mask = 1;
    f.scheduler.advance(10 * 1000);
    const int fds = openFileDescriptors();
    const int64_t day = 24LL * 3600 * 1000;
    for (int64_t t = 0; t < day; t += 1000) {
        const int64_t second = t / 1000;
        // Digital1 is active every fourth second and Digital3 every seventh: 21600 + 12343 - 3086
        // shared = 30857 active seconds, well above the 20000 records asked for.
        b.mask = (second % 4 == 0 ? 1 : 0) | (second % 7 == 0 ? 4 : 0);
        b.analog1 = int32_t(second % 256);
        b.analog2 = int32_t(255 - second % 256);
        f.scheduler.advance(1000);
    }
    QCOMPARE(openFileDescriptors(), fds);
    QVERIFY(f.sink.messages.isEmpty());

    const QStringList dig = logfiles::digitalRecords(db);
    const QStringList ana = logfiles::analogRecords(db);
    QVERIFY2(dig.size() > 20000, qPrintable(QString::number(dig.size())));
    QVERIFY2(ana.size() > 80000, qPrintable(QString::number(ana.size())));
    const EventListModel& dl = *f.window->lsEventsDigModel;
    const EventListModel& al = *f.window->lsEventsAnaModel;
    QCOMPARE(dl.count(), std::min<int>(int(dig.size()), dl.limit()));
    QCOMPARE(al.count(), std::min<int>(int(ana.size()), al.limit()));
    QVERIFY(al.count() <= al.limit());
    // The newest lines match the newest records, one for one.
    for (int i = 0; i < 50; ++i) {
        // Tables are read oldest first, lists newest first, so line i belongs to record size - 1 -
        // i.
        const QStringList rec = dig[dig.size() - 1 - i].split('|');
        QVERIFY2(
            dl.line(i).startsWith(QStringLiteral("Signal von ") + rec[0] + QStringLiteral(" (")),
            qPrintable(dl.line(i)));
        const QStringList arec = ana[ana.size() - 1 - i].split('|');
        QVERIFY2(al.line(i).startsWith(arec[0] + QStringLiteral(" Wert=")), qPrintable(al.line(i)));
        QVERIFY2(al.line(i).contains(QStringLiteral("=") + (arec[1].startsWith('-') ? "" : " ") +
                                     arec[1] + " ("),
                 qPrintable(al.line(i) + " / " + ana[ana.size() - 1 - i]));
    }
}

QTEST_MAIN(TestLongRun)
#include "tst_longrun.moc"
