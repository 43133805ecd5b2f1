// SPDX-License-Identifier: GPL-3.0-or-later
// Seven days of recording on virtual time with inputs toggling: the lists stay
// within their bound, no descriptor leaks, memory does not grow with the days.

#include "db/modFkt.h"
#include "main/EventListModel.h"
#include "support/LogFiles.h"
#include "support/MainFixture.h"
#include "ui_frmMain.h"
#include "widgets/FileList.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QtTest>
#include <unistd.h>

namespace {

int openFileDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

} // namespace

class TestWeek : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("de_DE"))); }
    void sevenDays();
};

void TestWeek::sevenDays()
{
    const bool shm = QFileInfo(QStringLiteral("/dev/shm")).isWritable();
    MainFixture f(QDateTime(QDate(2026, 12, 18), QTime(12, 0)), true,
                  shm ? QStringLiteral("/dev/shm") : QDir::tempPath());
    QVERIFY(f.dir.isValid());
    const QString db = f.dataFolder + QStringLiteral("/woche");
    logfiles::makeLogDatabase(db);
    f.window->Command1_Click();
    f.window->ui()->flOrt->setFileName(QStringLiteral("woche"));
    f.window->lblLoadDB_Click(0);
    FakeBoard& b = f.connect();
    f.window->chkAnalog[0]->setChecked(true);
    f.window->chkAnalog[1]->setChecked(true);
    f.window->ui()->HScroll1->setValue(30);
    f.window->lblDigital_Click(0);
    f.window->lblAnalog_Click(0);
    QVERIFY(f.sink.messages.isEmpty());

    const EventListModel& dl = *f.window->lsEventsDigModel;
    const EventListModel& al = *f.window->lsEventsAnaModel;
    const int64_t day = 24LL * 3600 * 1000;
    const int64_t step = 5000;
    QElapsedTimer wall;
    wall.start();
    int fdsAfterDayOne = -1;
    qint64 rssAfterDayOne = -1;
    int maxDig = 0, maxAna = 0;
    QList<qint64> rssPerDay; // KiB at the end of each day
    // Every 20 s one input held for 5 s, a different one each time, so about
    // three digital records a minute; analog values move every step.
    for (int64_t t = 0; t < 7 * day; t += step) {
        const int64_t n = t / step;
        b.mask = n % 4 == 0 ? 1 << (n / 4 % 5) : 0;
        b.analog1 = int32_t(n % 256);
        b.analog2 = int32_t(255 - n % 256);
        f.scheduler.advance(step);
        maxDig = std::max(maxDig, dl.count());
        maxAna = std::max(maxAna, al.count());
        if ((t + step) % day == 0)
            rssPerDay << residentBytes() / 1024;
        if (t + step == day) {
            fdsAfterDayOne = openFileDescriptors();
            rssAfterDayOne = residentBytes();
        }
        QVERIFY2(wall.elapsed() < 300000, "a week of virtual time took too long");
    }
    const int fdsAfterWeek = openFileDescriptors();
    const qint64 rssAfterWeek = residentBytes();
    QStringList days;
    for (qint64 k : rssPerDay)
        days << QString::number(k);
    qInfo("week: %lld ms wall, RSS per day (KiB) %s, fds %d / %d", qint64(wall.elapsed()),
          qPrintable(days.join(' ')), fdsAfterDayOne, fdsAfterWeek);

    QVERIFY2(f.sink.messages.isEmpty(), qPrintable(f.sink.messages.join('\n')));
    QCOMPARE(fdsAfterWeek, fdsAfterDayOne);
    QVERIFY(rssAfterDayOne > 0);
    // Six more days of records and lines may cost some heap, never the lot again.
    QVERIFY2(rssAfterWeek - rssAfterDayOne < 32LL * 1024 * 1024,
             qPrintable(QStringLiteral("%1 -> %2").arg(rssAfterDayOne).arg(rssAfterWeek)));
    // Once both lists are full (the digital one on day five) a day costs next to nothing.
    QCOMPARE(rssPerDay.size(), 7);
    QVERIFY2(rssPerDay[6] - rssPerDay[5] < 4 * 1024, qPrintable(days.join(' ')));
    QVERIFY(maxDig <= dl.limit());
    QVERIFY(maxAna <= al.limit());

    const QStringList dig = logfiles::digitalRecords(db);
    const QStringList ana = logfiles::analogRecords(db);
    // 7 days: 30240 holds of one input for 5 s, a record a second while held;
    // 20160 analog periods of two records.
    QVERIFY2(dig.size() >= 150000 && dig.size() <= 152000, qPrintable(QString::number(dig.size())));
    QVERIFY2(ana.size() >= 2 * 20100 && ana.size() <= 2 * 20200,
             qPrintable(QString::number(ana.size())));
    QCOMPARE(dl.count(), std::min<int>(int(dig.size()), dl.limit()));
    QCOMPARE(al.count(), std::min<int>(int(ana.size()), al.limit()));
    // The lines shown are the newest records, one for one, newest first.
    for (int i = 0; i < std::min(dl.count(), 200); ++i) {
        const QStringList rec = dig[dig.size() - 1 - i].split('|');
        QVERIFY2(
            dl.line(i).startsWith(QStringLiteral("Signal von ") + rec[0] + QStringLiteral(" (")),
            qPrintable(dl.line(i) + " / " + dig[dig.size() - 1 - i]));
    }
    for (int i = 0; i < std::min(al.count(), 200); ++i) {
        const QStringList rec = ana[ana.size() - 1 - i].split('|');
        QVERIFY2(al.line(i).startsWith(rec[0] + QStringLiteral(" Wert=")), qPrintable(al.line(i)));
    }
    // The last record carries the week's last day, and the file is sound.
    QVERIFY2(dig.last().contains(QStringLiteral("2026-12-25 ")), qPrintable(dig.last()));
    QCOMPARE(logfiles::query(db, QStringLiteral("PRAGMA integrity_check")),
             (QList<QVariantList>{{QStringLiteral("ok")}}));
}

QTEST_MAIN(TestWeek)
#include "tst_week.moc"
