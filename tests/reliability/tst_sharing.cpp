// SPDX-License-Identifier: GPL-3.0-or-later
#include "db/LogFolding.h"
#include "db/modFkt.h"
#include "main/EventListModel.h"
#include "main/frmCreate.h"
#include "support/LogFiles.h"
#include "support/MainFixture.h"
#include "ui_frmMain.h"
#include "widgets/FileList.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

using logfiles::analogRecords;
using logfiles::digitalRecords;

namespace {

const QDateTime kNoon(QDate(2026, 12, 18), QTime(12, 0, 0));

QString integrity(const QString& path)
{
    sqlite3* db = nullptr;
    QString out;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        out = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            out += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    else
        out = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Every record of both tables, for comparing before and after.
QStringList allRecords(const QString& path)
{
    return digitalRecords(path) + QStringList{QStringLiteral("--")} + analogRecords(path);
}

// Keeps a file in sight after its name is gone, without giving it a second
// name (a file with two names is not written). Closed after the engine let go
// of the file: closing a descriptor drops this process's locks on it.
struct Watch
{
    int fd = -1;
    ~Watch()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Every record of the file, read from a copy of its bytes.
    QStringList records(const QString& scratch) const
    {
        QByteArray bytes;
        char buf[65536];
        off_t at = 0;
        ssize_t n;
        while ((n = ::pread(fd, buf, sizeof buf, at)) > 0) {
            bytes.append(buf, n);
            at += n;
        }
        QFile copy(scratch);
        if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            copy.write(bytes) != bytes.size())
            return {QStringLiteral("no copy")};
        copy.close();
        return allRecords(scratch);
    }
};

bool isPrefix(const QStringList& head, const QStringList& all)
{
    return head.size() <= all.size() && all.mid(0, head.size()) == head;
}

// Both tables still begin with what they held before.
bool kept(const QString& path, const QStringList& digital, const QStringList& analog)
{
    return isPrefix(digital, digitalRecords(path)) && isPrefix(analog, analogRecords(path));
}

// The main window recording both kinds into "log" in its folder, both
// channels ticked, all inputs of the board moving.
struct Recording : MainFixture
{
    explicit Recording(const QString& tempBase = QDir::tempPath(), bool makeLog = true)
        : MainFixture(kNoon, true, tempBase)
    {
        db = path(QStringLiteral("log"));
        if (makeLog)
            logfiles::makeLogDatabase(db);
    }
    ~Recording()
    {
        // Nothing of ours keeps a file open past the test (a mount must come off).
        fkt.releaseAll();
    }
    QString path(const QString& name) const { return dataFolder + QLatin1Char('/') + name; }
    void select(const QString& name)
    {
        window->Command1_Click();
        window->ui()->flOrt->setFileName(name);
    }
    void start()
    {
        select(QStringLiteral("log"));
        window->lblLoadDB_Click(0);
        connect();
        window->chkAnalog[0]->setChecked(true);
        window->chkAnalog[1]->setChecked(true);
        window->lblDigital_Click(0);
        window->lblAnalog_Click(0);
        fake->mask = 1;
    }
    // Virtual seconds of recording, the inputs changing every second.
    void run(int seconds)
    {
        for (int s = 0; s < seconds; ++s) {
            fake->analog1 = int32_t(scheduler.elapsedMs() / 1000 % 256);
            fake->analog2 = 255 - fake->analog1;
            scheduler.advance(1000);
        }
    }
    int lines() const
    {
        return window->lsEventsDigModel->count() + window->lsEventsAnaModel->count();
    }

    QString db;
};

// A mount of our own, taken off again however the test ends.
struct Mount
{
    // The shared database objects would keep a file on the mount open.
    explicit Mount(modFkt& fkt) : fkt(fkt) {}
    modFkt& fkt;
    QString target;
    QString error;
    bool mounted = false;
    bool mountTmpfs(const QString& on, const char* options)
    {
        target = on;
        mounted = ::mount("tmpfs", QFile::encodeName(on).constData(), "tmpfs", 0, options) == 0;
        if (!mounted)
            error = QString::fromLocal8Bit(std::strerror(errno));
        return mounted;
    }
    // A read-only view of a file or folder, in place.
    bool bindReadOnly(const QString& on)
    {
        target = on;
        const QByteArray t = QFile::encodeName(on);
        if (::mount(t.constData(), t.constData(), nullptr, MS_BIND, nullptr) != 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        mounted = true;
        if (::mount(nullptr, t.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) !=
            0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        return true;
    }
    ~Mount()
    {
        fkt.releaseAll();
        if (mounted && ::umount2(QFile::encodeName(target).constData(), 0) != 0)
            ::umount2(QFile::encodeName(target).constData(), MNT_DETACH);
    }
};

} // namespace

class TestSharing : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("de_DE"))); }

    void fullDisk();
    void readerHoldsATransaction();
    void selectedFileGoesAway_data();
    void selectedFileGoesAway();
    void linkPutInPlaceAndASecondWriter();
    void secondNameWhileRecording();
    void readOnly_data();
    void readOnly();
};

// The data folder on a 64 KiB RAM disk, filled up while recording, then freed.
void TestSharing::fullDisk()
{
    Recording r(QDir::tempPath(), false);
    Mount m(r.fkt);
    if (!m.mountTmpfs(r.dataFolder, "size=64k"))
        QSKIP(qPrintable(QStringLiteral("A tmpfs cannot be mounted here (%1): the full-disk case "
                                        "needs root or CAP_SYS_ADMIN.")
                             .arg(m.error)));
    logfiles::makeLogDatabase(r.db);
    r.start();
    r.run(5);
    QVERIFY2(r.sink.messages.isEmpty(), qPrintable(r.sink.messages.join('\n')));
    const QStringList digBeforeFull = digitalRecords(r.db);
    const QStringList anaBeforeFull = analogRecords(r.db);
    QCOMPARE(digBeforeFull.size(), 5);

    // A filler takes every byte left.
    const QString filler = r.path(QStringLiteral("füller"));
    {
        QFile f(filler);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        for (int i = 0; i < 64 && f.write(block) == block.size() && f.flush(); ++i) {
        }
    }
    r.run(5);
    QCOMPARE(r.sink.messages.size(), 2); // once per recorder, not every second
    for (const QString& msg : r.sink.messages)
        QVERIFY2(msg.contains(QStringLiteral("der Datenträger ist voll")) && msg.contains(r.db),
                 qPrintable(msg));
    qInfo("%s", qPrintable(r.sink.messages.first()));
    QVERIFY(r.window->bDigitalActive() && r.window->bAnalogActive());
    QCOMPARE(integrity(r.db), QStringLiteral("ok"));
    const QStringList digWhileFull = digitalRecords(r.db);
    const QStringList anaWhileFull = analogRecords(r.db);
    QVERIFY(kept(r.db, digBeforeFull, anaBeforeFull));

    QVERIFY(QFile::remove(filler));
    r.run(5);
    QCOMPARE(r.sink.messages.size(), 2);
    QCOMPARE(integrity(r.db), QStringLiteral("ok"));
    QVERIFY(kept(r.db, digWhileFull, anaWhileFull));
    // Five seconds again: five digital and ten analog records, give or take the first hold-off.
    qInfo("%lld/%lld records before the disk was full, %lld/%lld while full, %lld/%lld after",
          qint64(digBeforeFull.size()), qint64(anaBeforeFull.size()), qint64(digWhileFull.size()),
          qint64(anaWhileFull.size()), qint64(digitalRecords(r.db).size()),
          qint64(analogRecords(r.db).size()));
    QVERIFY(digitalRecords(r.db).size() >= digWhileFull.size() + 4);
    QVERIFY(analogRecords(r.db).size() >= anaWhileFull.size() + 8);
}

// The sqlite3 shell holds a read transaction for ten seconds of recording.
void TestSharing::readerHoldsATransaction()
{
    Recording r;
    r.start();
    r.run(3);
    QCOMPARE(digitalRecords(r.db).size(), 3);

    QProcess reader;
    reader.setProcessChannelMode(QProcess::MergedChannels);
    reader.start(QStringLiteral("sqlite3"), {r.db});
    if (!reader.waitForStarted(5000))
        QSKIP("the sqlite3 shell is not installed");
    reader.write("BEGIN;\nSELECT count(*) FROM tab_Digital;\n");
    QVERIFY(reader.waitForReadyRead(5000));
    QCOMPARE(reader.readAll().trimmed(), QByteArray("3"));

    r.run(10);
    QVERIFY2(r.sink.messages.isEmpty(), qPrintable(r.sink.messages.join('\n')));
    QCOMPARE(digitalRecords(r.db).size(), 13);
    QCOMPARE(analogRecords(r.db).size(), 26);
    reader.write("SELECT count(*) FROM tab_Digital;\nCOMMIT;\n.quit\n");
    QVERIFY(reader.waitForFinished(5000));
    QCOMPARE(reader.readAll().trimmed(), QByteArray("3"));
    QCOMPARE(reader.exitCode(), 0);

    // Once the reader is gone, the log is folded into the main file as soon as
    // recording pauses: a copy of the main file alone then holds everything.
    r.run(2);
    QVERIFY(r.sink.messages.isEmpty());
    r.window->lblDigital_Click(0);
    r.window->lblAnalog_Click(0);
    r.scheduler.advance(dao::LogFolding::quietMs);
    QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath(QStringLiteral("kopie"));
    QVERIFY(QFile::copy(r.db, copy));
    QCOMPARE(integrity(copy), QStringLiteral("ok"));
    QCOMPARE(allRecords(copy), allRecords(r.db));
    QCOMPARE(digitalRecords(copy).size(), 15);
    QCOMPARE(analogRecords(copy).size(), 30);
}

void TestSharing::selectedFileGoesAway_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("deleted") << "deleted";
    QTest::newRow("renamed") << "renamed";
    QTest::newRow("replaced by another log") << "replaced";
}

// While recording, the selected file goes; the next writes say so and reach
// no file nobody sees; a file selected again is written once more.
void TestSharing::selectedFileGoesAway()
{
    QFETCH(QString, how);
    Watch watch;
    Recording r;
    r.start();
    r.run(3);
    const QStringList before = allRecords(r.db);
    const int linesBefore = r.lines();
    QVERIFY(r.sink.messages.isEmpty());

    // An open descriptor keeps the old file in sight.
    watch.fd = ::open(QFile::encodeName(r.db).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(watch.fd >= 0);
    const QString scratch = r.dir.filePath(QStringLiteral("alt"));
    const QString renamed = r.path(QStringLiteral("umbenannt"));
    const QString other = r.dir.filePath(QStringLiteral("andere"));
    QStringList otherBefore;
    if (how == "deleted") {
        QVERIFY(QFile::remove(r.db));
    } else if (how == "renamed") {
        QVERIFY(QFile::rename(r.db, renamed));
    } else {
        logfiles::makeLogDatabase(other, {QStringLiteral("A"), QStringLiteral("B")});
        otherBefore = allRecords(other);
        QCOMPARE(
            ::rename(QFile::encodeName(other).constData(), QFile::encodeName(r.db).constData()), 0);
    }

    r.run(3);
    QCOMPARE(r.sink.messages.size(), 2); // each recorder once
    for (const QString& msg : r.sink.messages)
        QVERIFY2(msg.contains(r.db), qPrintable(msg));
    QCOMPARE(r.lines(), linesBefore);
    QVERIFY(r.window->bDigitalActive() && r.window->bAnalogActive());
    QCOMPARE(watch.records(scratch), before);
    if (how == "renamed")
        QCOMPARE(allRecords(renamed), before);
    if (how == "replaced")
        QCOMPARE(allRecords(r.db), otherBefore);
    else
        QVERIFY(!QFile::exists(r.db)); // nothing made anew under the old name

    // The user selects a file again: recording goes on there.
    QString target = r.db;
    if (how == "deleted") {
        target = r.path(QStringLiteral("neu"));
        logfiles::makeLogDatabase(target);
        r.select(QStringLiteral("neu"));
    } else if (how == "renamed") {
        target = renamed;
        r.select(QStringLiteral("umbenannt"));
    } else {
        r.window->ui()->flOrt->setFileName(QString());
        r.select(QStringLiteral("log"));
    }
    const QStringList digBefore = digitalRecords(target);
    const QStringList anaBefore = analogRecords(target);
    r.run(3);
    QCOMPARE(r.sink.messages.size(), 2);
    QCOMPARE(integrity(target), QStringLiteral("ok"));
    // Three seconds: a digital record and two analog ones a second, after what was there.
    QCOMPARE(digitalRecords(target).size(), digBefore.size() + 3);
    QCOMPARE(analogRecords(target).size(), anaBefore.size() + 6);
    QVERIFY(kept(target, digBefore, anaBefore));
    QCOMPARE(r.lines(), linesBefore + 9);
    // Closed, the main file alone holds every record.
    r.fkt.releaseAll();
    QCOMPARE(watch.records(scratch), how == "renamed" ? allRecords(target) : before);
}

// While recording into "log", the file is moved to "echt" and a symbolic link
// "log" -> "echt" put in its place; another program then writes through the
// link. Both reach one file, which must be written through one name only:
// the other's records and every record folded into the file before the move
// are kept, and so is every record after it; the file stays whole. What was
// only in the log at the move stays there, beside the link: the other program
// knows nothing of that log, and copying it into the file would overwrite
// pages the other one wrote meanwhile.
void TestSharing::linkPutInPlaceAndASecondWriter()
{
    Recording r;
    r.start();
    r.run(3);
    // A pause: the log is folded into the file. Then a second of records in the log only.
    r.window->lblDigital_Click(0);
    r.window->lblAnalog_Click(0);
    r.scheduler.advance(dao::LogFolding::quietMs);
    const QStringList folded = digitalRecords(r.db);
    const int digFolded = r.window->lsEventsDigModel->count();
    const int anaFolded = r.window->lsEventsAnaModel->count();
    r.window->lblDigital_Click(0);
    r.window->lblAnalog_Click(0);
    r.run(1);
    const int digInLog = r.window->lsEventsDigModel->count() - digFolded;
    const int anaInLog = r.window->lsEventsAnaModel->count() - anaFolded;
    QVERIFY(digInLog > 0 && anaInLog > 0);
    QVERIFY(r.sink.messages.isEmpty());
    const QString real = r.path(QStringLiteral("echt"));
    QVERIFY(QFile::rename(r.db, real));
    QVERIFY(QFile::link(real, r.db));

    // The other writer: the sqlite3 shell through the link, a program of its own.
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), r.db});
    if (!other.waitForStarted(5000))
        QSKIP("the sqlite3 shell is not installed");
    auto run = [&](const QByteArray& sql) {
        other.write(sql + "\nSELECT 'fertig';\n");
        QByteArray out;
        while (!out.contains("fertig") && other.waitForReadyRead(10000))
            out += other.readAll();
        return out;
    };
    run(".timeout 2000");
    for (int s = 0; s < 10; ++s) {
        const QByteArray out =
            run(QByteArray("INSERT INTO tab_Digital (Ereignis, Zeit, Messreihe) VALUES "
                           "('anderes Programm', '2026-12-18 13:00:00', 99);\n")
                    .repeated(3));
        QVERIFY2(!out.contains("Error"), out.constData());
        r.run(1);
    }
    other.write(".quit\n");
    QVERIFY(other.waitForFinished(5000));
    r.fkt.releaseAll();

    QCOMPARE(integrity(real), QStringLiteral("ok"));
    const QStringList dig = digitalRecords(real);
    QCOMPARE(dig.filter(QStringLiteral("anderes Programm")).size(), 30);
    // Every line the window listed is a record, but for those only in the log at the move.
    QCOMPARE(dig.size() - 30, r.window->lsEventsDigModel->count() - digInLog);
    QCOMPARE(analogRecords(real).size(), r.window->lsEventsAnaModel->count() - anaInLog);
    QCOMPARE(r.window->lsEventsDigModel->count(), digFolded + digInLog + 10);
    QCOMPARE(folded.size(), digFolded);
    QVERIFY(isPrefix(folded, dig));
    QVERIFY2(r.sink.messages.isEmpty(), qPrintable(r.sink.messages.join('\n')));
}

// A second name (a hard link) made while recording: SQLite would not lock a
// writer through it against this one. Both recorders say so once and store
// nothing, the file is loaded under neither name; once the second name is
// gone, the next writes succeed.
void TestSharing::secondNameWhileRecording()
{
    Recording r;
    r.start();
    r.run(2);
    const QStringList before = allRecords(r.db);
    const int linesBefore = r.lines();
    const QString second = r.path(QStringLiteral("zweiter Name"));
    QCOMPARE(::link(QFile::encodeName(r.db).constData(), QFile::encodeName(second).constData()), 0);
    r.run(3);
    QCOMPARE(r.sink.messages.size(), 2);
    for (const QString& m : r.sink.messages)
        QVERIFY2(m.contains(r.db) && m.contains(QStringLiteral("mehr als einen Namen")),
                 qPrintable(m));
    qInfo("%s", qPrintable(r.sink.messages[0]));
    QCOMPARE(allRecords(r.db), before);
    QCOMPARE(r.lines(), linesBefore);
    QVERIFY(r.window->bDigitalActive() && r.window->bAnalogActive());
    for (const QString& name : {QStringLiteral("log"), QStringLiteral("zweiter Name")}) {
        r.select(name);
        r.window->lblLoadDB_Click(0);
        QVERIFY2(r.sink.messages.last().contains(QStringLiteral("mehr als einen Namen")),
                 qPrintable(r.sink.messages.last()));
    }
    QCOMPARE(r.sink.messages.size(), 4);

    QVERIFY(QFile::remove(second));
    r.select(QStringLiteral("log"));
    r.run(2);
    QCOMPARE(r.sink.messages.size(), 4);
    QCOMPARE(r.lines(), linesBefore + 6);
    QCOMPARE(allRecords(r.db).size(), before.size() + 6);
    QCOMPARE(integrity(r.db), QStringLiteral("ok"));
}

void TestSharing::readOnly_data()
{
    QTest::addColumn<bool>("wholeFolder");
    QTest::newRow("read-only file") << false;
    QTest::newRow("read-only folder") << true;
}

// A log file that cannot be written, alone or with its whole folder: creating,
// loading and recording say so clearly, and the file stays as it was.
void TestSharing::readOnly()
{
    QFETCH(bool, wholeFolder);
    Recording r;
    r.start();
    r.run(2);
    r.window->lblDigital_Click(0);
    r.window->lblAnalog_Click(0);
    r.fkt.releaseAll();
    const QStringList before = allRecords(r.db);
    QCOMPARE(digitalRecords(r.db).size(), 2);

    // Root ignores permission bits: it needs a read-only mount; anyone else the bits.
    const QString target = wholeFolder ? r.dataFolder : r.db;
    const QFile::Permissions perms = QFile::permissions(target);
    struct Restore
    {
        QString path;
        QFile::Permissions perms;
        ~Restore() { QFile::setPermissions(path, perms); }
    } restore{target, perms}, restoreFile{r.db, QFile::permissions(r.db)};
    const QFile::Permissions noWrite =
        ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther);
    if (::geteuid() != 0) {
        // As the read-only mount does: the file in the folder cannot be written either.
        QVERIFY(QFile::setPermissions(r.db, QFile::permissions(r.db) & noWrite));
        QVERIFY(QFile::setPermissions(target, perms & noWrite));
    }
    Mount m(r.fkt);
    if (::geteuid() == 0 && !m.bindReadOnly(target))
        QSKIP(qPrintable(QStringLiteral("A read-only bind mount is not possible here (%1); root "
                                        "ignores permission bits, so the read-only cases need it.")
                             .arg(m.error)));

    // Create: only the folder decides whether a new file can be made.
    if (wholeFolder) {
        auto* create = new frmCreate(*r.platform, r.fkt, r.window.get());
        create->txtDBName->setText(QStringLiteral("neu"));
        create->btnCreate_Click();
        QCOMPARE(r.sink.messages.size(), 1);
        QVERIFY2(r.sink.messages.last().contains(QStringLiteral("„neu“ wurde nicht erstellt")) &&
                     (r.sink.messages.last().contains(QStringLiteral("schreibgeschützt")) ||
                      r.sink.messages.last().contains(QStringLiteral("keine Berechtigung"))),
                 qPrintable(r.sink.messages.last()));
        QVERIFY(!QFile::exists(r.path(QStringLiteral("neu"))));
        delete create;
        r.sink.messages.clear();
    }

    // Load: reading needs no writing, so the file loads as ever.
    r.window->txtFkt[0]->setText(QString());
    r.window->iMessreiheDig() = 0;
    r.select(QStringLiteral("log"));
    r.window->lblLoadDB_Click(0);
    QVERIFY2(r.sink.messages.isEmpty(), qPrintable(r.sink.messages.join('\n')));
    QCOMPARE(r.window->lblStatusDB[0]->text(), QStringLiteral("log geladen"));
    QCOMPARE(r.window->txtFkt[0]->text(), QStringLiteral("Analog1"));
    QCOMPARE(r.window->iMessreiheDig(), int16_t(2)); // the series recorded before

    // Record.
    r.window->lblDigital_Click(0);
    r.window->lblAnalog_Click(0);
    const int messagesBefore = r.sink.messages.size();
    r.run(3);
    QCOMPARE(r.sink.messages.size(), messagesBefore + 2);
    for (const QString& msg : r.sink.messages.mid(messagesBefore))
        QVERIFY2(msg.contains(r.db) && msg.contains(QStringLiteral("schreibgeschützt")),
                 qPrintable(msg));
    QCOMPARE(allRecords(r.db), before);
    QCOMPARE(integrity(r.db), QStringLiteral("ok"));
}

QTEST_MAIN(TestSharing)
#include "tst_sharing.moc"
