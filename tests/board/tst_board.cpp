// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/BoardError.h"
#include "board/SimInputFile.h"
#include "board/SimulatedBoard.h"
#include "board/mod8055.h"
#include "platform/VirtualScheduler.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using board::SimInputs;

// Checks the simulated board from its input text up to the driver wrapper. The parser is tested
// alone first, then through a real file that is missing, good, malformed, empty or not a file at
// all, and then the built-in demo pattern is tested in virtual time. The last two tests put a fake
// or a failing factory behind mod8055. No test needs the hardware.
class TestBoard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseSimInputs_data();
    void parseSimInputs();
    void simInputFile();
    void simInputsNotARegularFile_data();
    void simInputsNotARegularFile();
    void simulatedCardAddresses();
    void demoExercisesEveryInput();
    void demoTimedWithoutLocalTime();
    void bindsOnFirstCall();
    void missingDriver();
};

void TestBoard::parseSimInputs_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("digital");
    QTest::addColumn<int>("analog1");
    QTest::addColumn<int>("analog2");
    QTest::newRow("plain") << QByteArray("5 128 255") << true << 5 << 128 << 255;
    QTest::newRow("line end") << QByteArray("1 2 3\n") << true << 1 << 2 << 3;
    QTest::newRow("CRLF and tabs") << QByteArray("\t31\t0  7 \r\n") << true << 31 << 0 << 7;
    QTest::newRow("high bits kept") << QByteArray("255 0 0") << true << 255 << 0 << 0;
    // The digital field takes the full int32 range, down to its lowest value, while the analog
    // fields are held to 0 to 255.
    QTest::newRow("int32 mask") << QByteArray("-2147483648 0 0") << true << INT32_MIN << 0 << 0;
    // The board measures 0 to 255: anything else was never measured.
    QTest::newRow("analog below 0") << QByteArray("1 -1 3") << false << 0 << 0 << 0;
    QTest::newRow("analog above 255") << QByteArray("1 2 256") << false << 0 << 0 << 0;
    QTest::newRow("analog at int32 max") << QByteArray("0 2147483647 0") << false << 0 << 0 << 0;
    QTest::newRow("empty") << QByteArray() << false << 0 << 0 << 0;
    QTest::newRow("two numbers") << QByteArray("1 2") << false << 0 << 0 << 0;
    QTest::newRow("four numbers") << QByteArray("1 2 3 4") << false << 0 << 0 << 0;
    QTest::newRow("word") << QByteArray("1 zwei 3") << false << 0 << 0 << 0;
    QTest::newRow("hex") << QByteArray("0x1 2 3") << false << 0 << 0 << 0;
    QTest::newRow("decimal point") << QByteArray("1 2.5 3") << false << 0 << 0 << 0;
    // 2147483648 is one more than an int32 can hold; the row expects a rejection, not a wrapped
    // value.
    QTest::newRow("overflow") << QByteArray("1 2147483648 3") << false << 0 << 0 << 0;
    QTest::newRow("second line") << QByteArray("1 2 3\n4 5 6\n") << false << 0 << 0 << 0;
    QTest::newRow("lone sign") << QByteArray("- 2 3") << false << 0 << 0 << 0;
    QTest::newRow("glued signs") << QByteArray("1-2 3") << false << 0 << 0 << 0;
    // The length is passed explicitly because the constructor would otherwise stop at the NUL:
    // five visible characters and the NUL make 6.
    QTest::newRow("NUL byte") << QByteArray("1 2 3\0", 6) << false << 0 << 0 << 0;
}

void TestBoard::parseSimInputs()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    const auto in = board::parseSimInputs(text);
    QCOMPARE(in.has_value(), valid);
    // The zeros in the invalid rows only fill the columns; without a result there is nothing to
    // compare them with.
    if (valid) {
        QTEST(int(in->digital), "digital");
        QTEST(int(in->analog1), "analog1");
        QTEST(int(in->analog2), "analog2");
    }
}

namespace {
// The file is closed when f goes out of scope, so the content is on disk before the caller polls
// the board.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}
} // namespace

// Takes one board through a series of file states. The order matters: a notice is expected only
// when the state changes, so each step builds on what the one before it left.
void TestBoard::simInputFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("inputs"));
    board::SimulatedBoard b(path);
    QCOMPARE(b.open(0), 0);

    // Missing: inactive, reported once.
    QCOMPARE(b.readDigital(), 0);
    // Taking the notice also removes it: the three polls below still read 0 from the missing file
    // but must yield no further notice.
    auto n = b.takeNotice();
    QVERIFY(n && n->text.contains(QStringLiteral("fehlt")));
    QVERIFY(!n->boardLost);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(b.readDigital(), 0);
        QVERIFY(!b.takeNotice());
    }

    // Good: read at the next poll, and the status recovers.
    writeFile(path, "5 100 3\n");
    QCOMPARE(b.readDigital(), 5);
    int32_t a1 = 0, a2 = 0;
    b.readAnalog(a1, a2);
    QCOMPARE(a1, 100);
    QCOMPARE(a2, 3);
    QVERIFY(!b.noReading());
    n = b.takeNotice();
    QVERIFY(n && n->text == QStringLiteral("8055 ist Online ( 0 )"));
    QCOMPARE(b.readDigital(), 5);
    QVERIFY(!b.takeNotice());

    // Rewritten with the same size: still noticed.
    writeFile(path, "3 101 4\n");
    // Both lines are 8 bytes long, so the size cannot give the change away. Moving the
    // modification time 5 seconds ahead makes it differ even where the file system keeps coarse
    // times.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(
        f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    f.close();
    QCOMPARE(b.readDigital(), 3);

    // Malformed, then empty: inactive, each reported once.
    writeFile(path, "3 viel 0\n");
    QCOMPARE(b.readDigital(), 0);
    b.readAnalog(a1, a2);
    QCOMPARE(a1, 0);
    n = b.takeNotice();
    QVERIFY(n && n->text.contains(QStringLiteral("ungültig")));
    // What a bad file reads as is no measurement.
    QVERIFY(b.noReading() && b.noReading()->contains(QStringLiteral("ungültig")));
    // The inputs were already inactive, but the cause is new, so a second notice with its own text
    // is expected.
    writeFile(path, "");
    QCOMPARE(b.readDigital(), 0);
    n = b.takeNotice();
    QVERIFY(n && n->text.contains(QStringLiteral("leer")));

    // A closed board reads inactive whatever the file says.
    writeFile(path, "31 9 9\n");
    // The file holds a valid line at this point, so the 0 can only come from the board being
    // closed.
    b.close();
    QCOMPARE(b.readDigital(), 0);
}

void TestBoard::simInputsNotARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO without a writer") << "fifo";
    QTest::newRow("FIFO with a writer and a line waiting") << "fifoWithLine";
    QTest::newRow("link to a FIFO") << "linkToFifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("character device") << "device";
}

// Anything but a regular file reads as all inputs inactive, reported once; the
// file is never opened in a way that could wait, so the polling tick goes on.
void TestBoard::simInputsNotARegularFile()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.fifo"));
    const QString fifo = dir.filePath(QStringLiteral("echt.fifo"));
    int writer = -1;
    // For the link case the FIFO gets the other name and path becomes a link to it, so the check
    // has to look at the link's target.
    if (kind.startsWith(QLatin1String("fifo")) || kind == "linkToFifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(kind == "linkToFifo" ? fifo : path).constData(), 0600),
                 0);
        if (kind == "linkToFifo")
            QVERIFY(QFile::link(fifo, path));
    }
    // A complete, valid line is waiting here. A board that read the FIFO would report 5, 1 and 2,
    // so the zeros expected below show that the line was not used.
    if (kind == "fifoWithLine") {
        // O_RDWR never waits for the other end on Linux.
        writer = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(writer >= 0);
        QCOMPARE(::write(writer, "5 1 2\n", 6), ssize_t(6));
    }
    if (kind == "folder")
        QVERIFY(QDir().mkdir(path));
    if (kind == "device")
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));

    board::SimulatedBoard b(path);
    QCOMPARE(b.open(0), 0);
    QCOMPARE(b.readDigital(), 0);
    // Starting at -1 shows that readAnalog really writes the zeros and does not just leave the
    // variables alone.
    int32_t a1 = -1, a2 = -1;
    b.readAnalog(a1, a2);
    QCOMPARE(a1, 0);
    QCOMPARE(a2, 0);
    const auto n = b.takeNotice();
    QVERIFY(n);
    QVERIFY2(n->text.contains(QStringLiteral("keine gewöhnliche Datei")) && n->text.contains(path),
             qPrintable(n->text));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(b.readDigital(), 0);
        QVERIFY(!b.takeNotice());
    }
    if (writer >= 0)
        ::close(writer);

    // A regular file in its place is read at the next poll.
    if (kind == "folder")
        QVERIFY(QDir().rmdir(path));
    else
        QVERIFY(QFile::remove(path));
    writeFile(path, "6 7 8\n");
    QCOMPARE(b.readDigital(), 6);
    // The switch from a bad path to a good file is a change of state too, and is announced with
    // the same text as in simInputFile.
    const auto back = b.takeNotice();
    QVERIFY(back && back->text == QStringLiteral("8055 ist Online ( 0 )"));
}

// Only card 0 opens among the addresses tried; 1 and 3 are refused with -1. A refused open must
// not keep the next one from succeeding, and a closed board can be opened again.
void TestBoard::simulatedCardAddresses()
{
    VirtualScheduler clock(QDateTime(QDate(2026, 1, 1), QTime(8, 0)));
    board::SimulatedBoard b(clock);
    QCOMPARE(b.open(1), -1);
    QCOMPARE(b.open(3), -1);
    QCOMPARE(b.open(0), 0);
    b.close();
    b.close(); // closing a closed board is harmless
    QCOMPARE(b.open(0), 0);
}

// Samples one minute of the demo pattern at 50 ms steps, 1200 samples in all. demoInputs depends
// on nothing but the time passed in, so no board or clock is needed.
void TestBoard::demoExercisesEveryInput()
{
    int seenDigital = 0;
    // Each minimum starts at the top of the range and each maximum at the bottom, so the final 0
    // and 255 have to come from the samples.
    int min1 = 255, max1 = 0, min2 = 255, max2 = 0;
    bool input3Short = false;
    for (int64_t ms = 0; ms < 60000; ms += 50) {
        const SimInputs in = board::SimulatedBoard::demoInputs(ms);
        seenDigital |= in.digital;
        QVERIFY(in.digital >= 0 && in.digital < 32);
        min1 = std::min(min1, in.analog1);
        max1 = std::max(max1, in.analog1);
        min2 = std::min(min2, in.analog2);
        max2 = std::max(max2, in.analog2);
        // Bit value 4 is the third input. It must be seen on at some sample and off again 150 ms
        // later.
        if ((in.digital & 4) && !(board::SimulatedBoard::demoInputs(ms + 150).digital & 4))
            input3Short = true;
    }
    // 31 is 1 + 2 + 4 + 8 + 16: each of the five inputs was on at least once.
    QCOMPARE(seenDigital, 31);
    QVERIFY(input3Short);
    QCOMPARE(min1, 0);
    QCOMPARE(max1, 255);
    QCOMPARE(min2, 0);
    QCOMPARE(max2, 255);
}

namespace {
// Virtual time that counts how often it is asked for the local time, which
// costs the C library a look at the zone's file.
class CountingClock : public VirtualScheduler
{
public:
    using VirtualScheduler::VirtualScheduler;
    QDateTime now() const override
    {
        ++localReads;
        return VirtualScheduler::now();
    }
    // Mutable because now() is const and still has to count.
    mutable int localReads = 0;
};
} // namespace

// The demo pattern follows the time since the board was opened, read as an
// instant: 20 polls a second ask the clock for no local time.
void TestBoard::demoTimedWithoutLocalTime()
{
    CountingClock clock(QDateTime(QDate(2026, 12, 18), QTime(12, 0)));
    board::SimulatedBoard b(clock);
    QCOMPARE(b.open(0), 0);
    // Time passes before the first poll so that the pattern must be counted from the opening: the
    // first round expects the inputs for 4500 ms, the last one those for 4500 + 50 * 99 = 9450 ms.
    clock.advance(4500);
    int32_t a1 = 0, a2 = 0;
    for (int i = 0; i < 100; ++i) {
        QCOMPARE(b.readDigital(), board::SimulatedBoard::demoInputs(4500 + 50 * i).digital);
        b.readAnalog(a1, a2);
        QCOMPARE(a1, board::SimulatedBoard::demoInputs(4500 + 50 * i).analog1);
        clock.advance(50);
    }
    // The count runs from the clock's construction, so opening the board is covered as well as the
    // 100 rounds of polling.
    QCOMPARE(clock.localReads, 0);
}

namespace {
// Answers with fixed values that differ from the zeros mod8055 gives without a driver, so a 7
// proves that the call got through.
class FakeDriver : public board::BoardDriver
{
public:
    int32_t open(int32_t card) override { return card == 0 ? 0 : -1; }
    void close() override {}
    int32_t readDigital() override { return 7; }
    void readAnalog(int32_t& a, int32_t& b) override { a = 1, b = 2; }
    std::optional<QString> noReading() const override { return std::nullopt; }
};
} // namespace

// The factory passed to mod8055 counts its calls: none on construction, and one after opening,
// reading and closing, so the same driver serves all three.
void TestBoard::bindsOnFirstCall()
{
    int made = 0;
    mod8055 m([&] {
        ++made;
        return std::make_unique<FakeDriver>();
    });
    QCOMPARE(made, 0);
    QVERIFY(!m.isBound());
    QCOMPARE(m.OpenDevice(0), 0);
    QCOMPARE(m.ReadAllDigital(), 7);
    m.CloseDevice();
    QCOMPARE(made, 1);
}

// With a factory that throws, only OpenDevice lets the error out. Closing and reading must not
// throw, and the readings are zeros, so a caller that keeps polling sees inactive inputs.
void TestBoard::missingDriver()
{
    mod8055 m([]() -> std::unique_ptr<board::BoardDriver> {
        throw board::Error(QStringLiteral("Bibliothek fehlt"));
    });
    m.CloseDevice(); // silent
    QVERIFY_THROWS_EXCEPTION(board::Error, m.OpenDevice(0));
    QCOMPARE(m.ReadAllDigital(), 0);
    // Set to 5 beforehand so that the zeros checked below must have been written by the call.
    int32_t a = 5, b = 5;
    m.ReadAllAnalog(a, b);
    QCOMPARE(a, 0);
    QCOMPARE(b, 0);
}

QTEST_MAIN(TestBoard)
#include "tst_board.moc"
