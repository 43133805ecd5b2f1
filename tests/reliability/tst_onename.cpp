// SPDX-License-Identifier: GPL-3.0-or-later
// One file, one name: the real program writes a log file only through the
// one name that leads to it, and never into a file whose name it cannot hold.

#include "board/mod8055.h"
#include "db/modFkt.h"
#include "main/EventListModel.h"
#include "main/frmMain.h"
#include "platform/MessageSink.h"
#include "platform/VirtualScheduler.h"
#include "support/FakeBoard.h"
#include "support/LogFiles.h"
#include "ui_frmMain.h"
#include "widgets/FileList.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

QByteArray hashOf(const QByteArray& path)
{
    QFile f(QFile::decodeName(path));
    if (!f.open(QIODevice::ReadOnly)) {
        // A name that is not text cannot go through QFile.
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return QByteArray("missing");
        QCryptographicHash h(QCryptographicHash::Sha256);
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            h.addData(QByteArrayView(buf, n));
        ::close(fd);
        return h.result().toHex();
    }
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

qint64 count(const QString& db, const char* table)
{
    const auto rows =
        logfiles::query(db, QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)));
    return rows.isEmpty() ? -1 : rows[0][0].toLongLong();
}

QString integrity(const QString& db)
{
    const auto rows = logfiles::query(db, QStringLiteral("PRAGMA integrity_check"));
    return rows.isEmpty() ? QStringLiteral("not readable") : rows[0][0].toString();
}

// Keys 1..n without a hole: no record lost or overwritten.
bool keysContiguous(const QString& db)
{
    const auto rows = logfiles::query(
        db, QStringLiteral("SELECT (SELECT count(*) = coalesce(max(PS_Digital), 0) FROM "
                           "tab_Digital) AND (SELECT count(*) = coalesce(max(PS_Analog), 0) FROM "
                           "tab_Analog)"));
    return !rows.isEmpty() && rows[0][0].toInt() == 1;
}

// Waits, as long as the program runs, until ready() holds; false when the
// program ended or ms went by first.
bool waitUntil(QProcess& p, const std::function<bool()>& ready, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!ready()) {
        if (p.waitForFinished(20) || t.elapsed() > ms)
            return false;
    }
    return true;
}

void stop(QProcess& p)
{
    ::kill(pid_t(p.processId()), SIGKILL);
    p.waitForFinished(5000);
}

// A copy of the built program in a folder of its own, with its Datenbanken
// and an input file holding every input active.
struct Program
{
    Program()
        // The journal's fsyncs are the cost of a write: a RAM disk where there is one.
        : dir((QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                                  : QDir::tempPath()) +
              QStringLiteral("/travik-onename-XXXXXX"))
    {
        const QString built = qEnvironmentVariable("TRAVIK_PROGRAM");
        if (built.isEmpty() || !QFileInfo(built).isExecutable())
            return;
        exe = dir.filePath(QStringLiteral("travik"));
        data = dir.filePath(QStringLiteral("Datenbanken"));
        inputs = dir.filePath(QStringLiteral("inputs"));
        QFile f(inputs);
        usable = dir.isValid() && QFile::copy(built, exe) && QDir().mkpath(data) &&
                 f.open(QIODevice::WriteOnly) && f.write("31 100 200\n") == 11;
    }
    QString path(const QString& name) const { return data + QLatin1Char('/') + name; }
    // Runs program with args, offscreen, through the shell so that an argument
    // may be bytes that are not text ($(printf ...)).
    static void start(QProcess& p, const QString& program, const QString& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("exec \"$0\" ") + args, program});
    }
    void record(QProcess& p, const QString& name) const
    {
        start(p, exe, QStringLiteral("--sim-inputs '%1' --record %2").arg(inputs, name));
        p.waitForStarted(5000);
    }

    QTemporaryDir dir;
    QString exe, data, inputs;
    bool usable = false;
};

} // namespace

class TestOneName : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("de_DE"))); }
    void hardLinkedFile_data();
    void hardLinkedFile();
    void twoProgramsThroughOneName_data();
    void twoProgramsThroughOneName();
    void recordNameNotText();
};

void TestOneName::hardLinkedFile_data()
{
    QTest::addColumn<bool>("whileRecording");
    QTest::newRow("linked before the start, an instance per name") << false;
    QTest::newRow("linked while recording, a second instance through the new name") << true;
}

// "ln log log2", then one instance records with --record log and another with
// --record log2. SQLite's locks and side files go by the name, so the two
// would not see each other's writes: a file with a second name is neither
// loaded nor written, and the file stays whole.
void TestOneName::hardLinkedFile()
{
    QFETCH(bool, whileRecording);
    Program prog;
    if (!prog.usable)
        QSKIP("TRAVIK_PROGRAM does not name the built program");
    const QString log = prog.path(QStringLiteral("log"));
    const QString log2 = prog.path(QStringLiteral("log2"));
    logfiles::makeLogDatabase(log);
    auto link = [&] {
        QCOMPARE(::link(QFile::encodeName(log).constData(), QFile::encodeName(log2).constData()),
                 0);
    };

    QProcess first, second;
    QByteArray hashBefore;
    qint64 digital = 0, analog = 0;
    if (whileRecording) {
        prog.record(first, QStringLiteral("log"));
        QVERIFY(waitUntil(first, [&] { return count(log, "tab_Analog") >= 4; }));
        link();
        digital = count(log, "tab_Digital");
        analog = count(log, "tab_Analog");
    } else {
        link();
        hashBefore = hashOf(QFile::encodeName(log));
        prog.record(first, QStringLiteral("log"));
    }
    prog.record(second, QStringLiteral("log2"));
    // Two seconds in which both would record four analog and two digital records each.
    QVERIFY2(!second.waitForFinished(2000), second.readAll().constData());
    QVERIFY2(first.state() == QProcess::Running, first.readAll().constData());
    stop(first);
    stop(second);

    QCOMPARE(integrity(log), QStringLiteral("ok"));
    QVERIFY(keysContiguous(log));
    if (!whileRecording) {
        QCOMPARE(hashOf(QFile::encodeName(log)), hashBefore);
        QCOMPARE(count(log, "tab_Digital"), 0);
        QCOMPARE(count(log, "tab_Analog"), 0);
    } else {
        // At most the record being written when the link came.
        qInfo("%lld/%lld records when linked, %lld/%lld after", digital, analog,
              count(log, "tab_Digital"), count(log, "tab_Analog"));
        QVERIFY(count(log, "tab_Digital") <= digital + 1);
        QVERIFY(count(log, "tab_Analog") <= analog + 1);
    }
}

void TestOneName::twoProgramsThroughOneName_data()
{
    QTest::addColumn<bool>("otherFirst");
    QTest::newRow("the window loads while another instance records") << true;
    QTest::newRow("another instance starts while the window records") << false;
}

// Another instance and the window record into "log" through the same name:
// SQLite keeps every record of both, and the window says, once, that another
// program writes there and the series numbers collide, whichever came first.
void TestOneName::twoProgramsThroughOneName()
{
    QFETCH(bool, otherFirst);
    Program prog;
    if (!prog.usable)
        QSKIP("TRAVIK_PROGRAM does not name the built program");
    const QString log = prog.path(QStringLiteral("log"));
    logfiles::makeLogDatabase(log);
    // The other instance's records bear the names stored in the file.
    auto othersRecords = [&] { return logfiles::digitalRecords(log).filter("Digital1|").size(); };
    QProcess other;
    if (otherFirst) {
        prog.record(other, QStringLiteral("log"));
        QVERIFY(waitUntil(other, [&] { return othersRecords() >= 1; }));
    }

    VirtualScheduler clock(QDateTime(QDate(2026, 12, 18), QTime(12, 0)));
    ListMessageSink sink;
    Platform platform{clock, clock, sink, prog.data};
    FakeBoard* fake = nullptr;
    mod8055 board([&]() -> std::unique_ptr<board::BoardDriver> {
        auto b = std::make_unique<FakeBoard>();
        fake = b.get();
        return b;
    });
    modFkt fkt;
    {
        frmMain w(platform, board, fkt);
        QVERIFY(w.selectDatabase(QStringLiteral("log")));
        QVERIFY(w.loadSelectedDatabase());
        // The window's records are told apart by their names.
        w.txtFkt[0]->setText(QStringLiteral("Fenster A"));
        w.txtFkt[2]->setText(QStringLiteral("Fenster D"));
        QVERIFY(w.connectBoard());
        w.chkAnalog[0]->setChecked(true);
        QVERIFY(w.switchDigital(true) && w.switchAnalog(true));
        fake->mask = 1;
        if (!otherFirst) {
            clock.advance(2000);
            QVERIFY2(sink.messages.isEmpty(), qPrintable(sink.messages.join('\n')));
            prog.record(other, QStringLiteral("log"));
            QVERIFY(waitUntil(other, [&] { return othersRecords() >= 1; }));
        }
        for (int s = 0; s < 5; ++s) {
            clock.advance(1000);
            other.waitForFinished(20); // the other instance records meanwhile
        }
        QVERIFY2(sink.messages.size() == 1, qPrintable(sink.messages.join('\n')));
        QVERIFY2(sink.messages[0].contains(QStringLiteral("anderes Programm")) &&
                     sink.messages[0].contains(QStringLiteral("Messreihe")) &&
                     sink.messages[0].contains(log),
                 qPrintable(sink.messages[0]));
        qInfo("%s", qPrintable(sink.messages[0]));
        const int lines = otherFirst ? 5 : 7;
        QCOMPARE(w.lsEventsDigModel->count(), lines);
        QCOMPARE(w.lsEventsAnaModel->count(), lines);
        QVERIFY2(other.state() == QProcess::Running, other.readAll().constData());
        stop(other);
        fkt.releaseAll();
        QCOMPARE(integrity(log), QStringLiteral("ok"));
        QVERIFY(keysContiguous(log));
        // Every line the window listed is a record, and the other's are there too.
        const QStringList dig = logfiles::digitalRecords(log);
        QCOMPARE(dig.filter(QStringLiteral("Fenster D|")).size(), lines);
        QCOMPARE(logfiles::analogRecords(log).filter(QStringLiteral("Fenster A|")).size(), lines);
        QVERIFY(othersRecords() >= 1);
    }
}

// "x\xff" is no UTF-8: as text it would read "x\uFFFD", the name of another
// file. The program refuses to start instead of recording into that one.
void TestOneName::recordNameNotText()
{
    Program prog;
    if (!prog.usable)
        QSKIP("TRAVIK_PROGRAM does not name the built program");
    const QByteArray raw = QFile::encodeName(prog.data) + "/x\xff";
    const QString other = prog.path(QStringLiteral("x\uFFFD"));
    logfiles::makeLogDatabase(other);
    QVERIFY(QFile::copy(other, prog.path(QStringLiteral("vorlage"))));
    QCOMPARE(::rename(QFile::encodeName(prog.path(QStringLiteral("vorlage"))).constData(),
                      raw.constData()),
             0);
    const QByteArray otherBefore = hashOf(QFile::encodeName(other));
    const QByteArray rawBefore = hashOf(raw);

    QProcess p;
    prog.record(p, QStringLiteral("\"$(printf 'x\\377')\""));
    QVERIFY(p.waitForStarted(5000));
    // It must end on its own at once; a run that records would go on.
    const bool ended = p.waitForFinished(10000);
    if (!ended) {
        p.kill();
        p.waitForFinished(5000);
    }
    const QString out = QString::fromLocal8Bit(p.readAll());
    QVERIFY2(ended, qPrintable(QStringLiteral("still running: ") + out));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY2(out.contains(QStringLiteral("x\\xFF")) && out.contains(QStringLiteral("UTF-8")),
             qPrintable(out));
    QCOMPARE(hashOf(QFile::encodeName(other)), otherBefore);
    QCOMPARE(hashOf(raw), rawBefore);
    QVERIFY(logfiles::digitalRecords(other).isEmpty());
}

QTEST_MAIN(TestOneName)
#include "tst_onename.moc"
