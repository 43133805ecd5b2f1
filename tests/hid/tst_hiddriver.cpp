// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeHidTransport.h"
#include "board/BoardError.h"
#include "board/hid/HidDriver.h"
#include "board/mod8055.h"

#include <QTest>

using board::HidDriver;
using board::HidTransport;

namespace {

// An input report as the board sends it: byte 0 the scrambled digital
// inputs, byte 1 status and address, bytes 2 and 3 the analog inputs, then
// the two counters.
QByteArray report(uint8_t digital, uint8_t analog1, uint8_t analog2, uint8_t filler = 0)
{
    // The filler ends up in byte 1 and bytes 4 to 7, which the other arguments leave alone, so a
    // decoder that used them would give wrong values.
    QByteArray r(8, char(filler));
    r[0] = char(digital);
    r[2] = char(analog1);
    r[3] = char(analog2);
    return r;
}

struct Inputs
{
    // Bit 0 is input 1 and bit 4 is input 5, in the order the driver gives them and not as the raw
    // byte has them.
    int32_t digital;
    int32_t analog1;
    int32_t analog2;
};

// The fake hands out each queued report once, so both calls can answer from the same report only
// if the driver keeps what it decoded.
Inputs readAll(HidDriver& d)
{
    Inputs in{};
    in.digital = d.readDigital();
    d.readAnalog(in.analog1, in.analog2);
    return in;
}

} // namespace

// Each test scripts the fake USB side, calls the driver and then checks both the driver's answers
// and the calls the fake has recorded. The two are made anew for each test, so counters start at
// zero.
class TestHidDriver : public QObject
{
    Q_OBJECT

    FakeHidTransport* fake = nullptr;
    // Owns the fake through the transport handed to it, so the raw pointer above is good only
    // while the driver lives.
    std::unique_ptr<HidDriver> driver;

    // A board at card address 0, connected.
    void connectBoard()
    {
        fake->plug(0x5500, "/dev/hidraw3");
        // A failed QCOMPARE returns from this helper only; the calling test goes on with the
        // failure already recorded.
        QCOMPARE(driver->open(0), 0);
    }

private slots:
    // Qt Test calls this before each test function and, where there is a data table, before each
    // row.
    void init()
    {
        auto t = std::make_unique<FakeHidTransport>();
        fake = t.get();
        driver = std::make_unique<HidDriver>(std::move(t));
    }
    void cleanup()
    {
        driver.reset();
        fake = nullptr;
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("digital");
        QTest::addColumn<int>("analog1");
        QTest::addColumn<int>("analog2");
        // Byte 0: input 1 = 0x10, 2 = 0x20, 3 = 0x01, 4 = 0x40, 5 = 0x80.
        QTest::newRow("none") << report(0x00, 0, 0) << 0 << 0 << 0;
        QTest::newRow("input 1 alone") << report(0x10, 0, 0) << 0x01 << 0 << 0;
        QTest::newRow("input 2 alone") << report(0x20, 0, 0) << 0x02 << 0 << 0;
        QTest::newRow("input 3 alone") << report(0x01, 0, 0) << 0x04 << 0 << 0;
        QTest::newRow("input 4 alone") << report(0x40, 0, 0) << 0x08 << 0 << 0;
        QTest::newRow("input 5 alone") << report(0x80, 0, 0) << 0x10 << 0 << 0;
        // 0xF1 is 0x10 + 0x20 + 0x01 + 0x40 + 0x80, the raw bits of all five inputs; decoded they
        // fill bits 0 to 4.
        QTest::newRow("all inputs") << report(0xF1, 0, 0) << 0x1F << 0 << 0;
        // 0x0E holds the three bits left over, which must not leak into the result.
        QTest::newRow("bits that are no input") << report(0x0E, 0, 0) << 0 << 0 << 0;
        QTest::newRow("analog 255 and 0") << report(0x00, 255, 0) << 0 << 255 << 0;
        QTest::newRow("analog 0 and 255") << report(0x00, 0, 255) << 0 << 0 << 255;
        QTest::newRow("analog both 255") << report(0x00, 255, 255) << 0 << 255 << 255;
        QTest::newRow("status and counters ignored") << report(0x00, 17, 42, 0xFF) << 0 << 17 << 42;
    }
    void decoding()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, digital);
        QFETCH(int, analog1);
        QFETCH(int, analog2);
        connectBoard();
        // Queued after the connect, because the fake's open() empties its queue.
        fake->queue(raw);
        const Inputs in = readAll(*driver);
        QCOMPARE(in.digital, digital);
        QCOMPARE(in.analog1, analog1);
        QCOMPARE(in.analog2, analog2);
    }

    void newestReportWins()
    {
        connectBoard();
        fake->queue(report(0x10, 1, 2));
        fake->queue(report(0x20, 3, 4));
        fake->queue(report(0x80, 200, 100));
        const Inputs in = readAll(*driver);
        // Raw 0x80 is input 5 and decodes to 0x10. The first report's raw 0x10 would have given
        // 0x01, so the two cannot be confused.
        QCOMPARE(in.digital, 0x10);
        QCOMPARE(in.analog1, 200);
        QCOMPARE(in.analog2, 100);
        // One look takes the whole queue, so old reports do not pile up and delay later readings.
        QVERIFY(fake->queued.empty());
    }

    void noReportKeepsLastState()
    {
        connectBoard();
        fake->queue(report(0x41, 77, 88));
        readAll(*driver);
        const int readsBefore = fake->reads;
        const Inputs in = readAll(*driver);
        QVERIFY(fake->reads > readsBefore); // it did look
        // Raw 0x41 is 0x40 for input 4 and 0x01 for input 3, thus 0x08 + 0x04. An empty queue
        // means no news, not inactive inputs.
        QCOMPARE(in.digital, 0x0C);
        QCOMPARE(in.analog1, 77);
        QCOMPARE(in.analog2, 88);
    }

    void wrongLengthIgnored_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("one byte") << 1;
        QTest::newRow("seven bytes") << 7;
        // The fake cuts a report to the reader's buffer, so nine bytes can be told from eight only
        // if the driver offers room for more than eight.
        QTest::newRow("nine bytes") << 9;
        QTest::newRow("sixty-four bytes") << 64;
    }
    void wrongLengthIgnored()
    {
        QFETCH(int, length);
        connectBoard();
        fake->queue(report(0x10, 5, 6));
        // Comes after the good report and is filled with 0xFF: if it were accepted as the newest,
        // the result would be 0x1F, 255 and 255.
        QByteArray odd(length, char(0xFF));
        fake->queue(odd);
        const Inputs in = readAll(*driver);
        QCOMPARE(in.digital, 0x01);
        QCOMPARE(in.analog1, 5);
        QCOMPARE(in.analog2, 6);
    }

    // A device that never runs dry must not hold up the tick.
    void endlessReportsEnd()
    {
        connectBoard();
        fake->endless = report(0x20, 9, 9);
        QCOMPARE(driver->readDigital(), 0x02);
        // The fake never answers 0 here, so the driver itself has to limit its reads, and it still
        // has to use the reports it got.
        QVERIFY(fake->reads < 10000);
    }

    void unplugMidRun()
    {
        connectBoard();
        fake->queue(report(0xF1, 255, 255));
        QCOMPARE(driver->readDigital(), 0x1F);
        QVERIFY(!driver->takeNotice());

        // From here the fake answers reads with -1 and lists no boards, though the device stays in
        // its table.
        fake->unplugged = true;
        const Inputs in = readAll(*driver);
        QCOMPARE(in.digital, 0);
        QCOMPARE(in.analog1, 0);
        QCOMPARE(in.analog2, 0);
        QVERIFY(!fake->openPath); // the dead handle was closed
        const auto notice = driver->takeNotice();
        QVERIFY(notice);
        QVERIFY(notice->boardLost);
        QVERIFY2(notice->text.contains(QStringLiteral("getrennt")), qPrintable(notice->text));
        QVERIFY(!driver->takeNotice()); // said once

        // Still gone: reads stay inactive, a connect finds nothing.
        QCOMPARE(driver->readDigital(), 0);
        QCOMPARE(driver->open(0), -1);

        // Plugged in again: the next connect works.
        fake->unplugged = false;
        // No new plug() is needed, since only the flag had hidden the device.
        QCOMPARE(driver->open(0), 0);
        fake->queue(report(0x01, 10, 20));
        const Inputs again = readAll(*driver);
        QCOMPARE(again.digital, 0x04);
        QCOMPARE(again.analog1, 10);
        QVERIFY(!driver->takeNotice());
    }

    void cardAddresses_data()
    {
        QTest::addColumn<int>("boardAt");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("result");
        // The product id is 0x5500 plus the card address, and a successful open() returns the
        // address it was asked for.
        QTest::newRow("card 0") << 0 << 0 << 0;
        QTest::newRow("card 1") << 1 << 1 << 1;
        QTest::newRow("card 2") << 2 << 2 << 2;
        QTest::newRow("card 3") << 3 << 3 << 3;
        QTest::newRow("missing card") << 1 << 0 << -1;
    }
    void cardAddresses()
    {
        QFETCH(int, boardAt);
        QFETCH(int, asked);
        QFETCH(int, result);
        fake->plug(uint16_t(0x5500 + boardAt), "/dev/hidraw" + QByteArray::number(boardAt));
        QCOMPARE(driver->open(asked), result);
        // The driver asks for the one id it needs and does not go through all four.
        QCOMPARE(fake->enumerated.size(), std::size_t(1));
        QCOMPARE(fake->enumerated[0].first, uint16_t(0x10CF));
        QCOMPARE(fake->enumerated[0].second, uint16_t(0x5500 + asked));
        QCOMPARE(bool(fake->openPath), result >= 0);
    }

    void addressOutOfRange_data()
    {
        QTest::addColumn<int>("asked");
        QTest::newRow("-1") << -1;
        QTest::newRow("4") << 4;
    }
    void addressOutOfRange()
    {
        QFETCH(int, asked);
        // Boards sit at the ids just outside the range too, so adding -1 or 4 to 0x5500 unchecked
        // would find one at 0x54FF or 0x5504.
        for (uint16_t pid = 0x54FF; pid <= 0x5504; ++pid)
            fake->plug(pid, "/dev/hidraw" + QByteArray::number(pid));
        QCOMPARE(driver->open(asked), -1);
        QVERIFY(fake->opened.empty());
    }

    void opensOnlyEnumeratedPaths()
    {
        // The first path of the same id cannot be opened, so the driver has to go on to the second
        // instead of giving up.
        fake->plug(0x5500, "/dev/hidraw7", HidTransport::OpenResult::Failed);
        fake->plug(0x5500, "/dev/hidraw8");
        QCOMPARE(driver->open(0), 0);
        for (const QByteArray& p : fake->opened)
            QVERIFY2(std::count(fake->handedOut.begin(), fake->handedOut.end(), p) > 0,
                     p.constData());
        QCOMPARE(*fake->openPath, QByteArray("/dev/hidraw8"));
    }

    void reopenWhileOpen()
    {
        connectBoard();
        fake->queue(report(0x10, 50, 60));
        QCOMPARE(driver->readDigital(), 0x01);
        QCOMPARE(driver->open(0), 0);
        // The old handle must be closed before the new open; the fake counts an open() that comes
        // while a path is still held.
        QCOMPARE(fake->doubleOpens, 0);
        QCOMPARE(fake->closes, 1);
        // Nothing read since: the old state is gone, not carried over.
        QCOMPARE(readAll(*driver).digital, 0);
        fake->queue(report(0x20, 1, 2));
        QCOMPARE(driver->readDigital(), 0x02);
    }

    void closeDevice()
    {
        driver->close(); // nothing open: returns normally, loads nothing
        QCOMPARE(fake->loads, 0);
        QCOMPARE(fake->closes, 0);

        connectBoard();
        fake->queue(report(0x10, 3, 4));
        QCOMPARE(driver->readDigital(), 0x01);
        driver->close();
        QCOMPARE(fake->closes, 1);
        // Polling goes on after a disconnect: the closed board reads inactive.
        const Inputs in = readAll(*driver);
        QCOMPARE(in.digital, 0);
        QCOMPARE(in.analog1, 0);
        QCOMPARE(in.analog2, 0);
        driver->close();
        // A second close() does not reach the transport again, as nothing is open any more.
        QCOMPARE(fake->closes, 1);
    }

    void noAccess()
    {
        // A board that is there but may not be opened raises an error with advice, unlike a
        // missing board, which gives -1.
        fake->plug(0x5500, "/dev/hidraw2", HidTransport::OpenResult::NoAccess);
        try {
            driver->open(0);
            QFAIL("no error for a board without access");
        } catch (const board::Error& e) {
            QVERIFY2(e.message().contains(QStringLiteral("udev")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("Zugriff")), qPrintable(e.message()));
        }
        QCOMPARE(driver->readDigital(), 0);
    }

    // Through mod8055 as the window calls it: the connect reports the text,
    // everything else goes on, and a connect after installing works.
    void missingLibrary()
    {
        fake->loadError = QStringLiteral("libhidapi-hidraw.so.0 fehlt – bitte Paket "
                                         "libhidapi-hidraw0 installieren");
        FakeHidTransport* t = fake;
        // The lambda gives the driver away and the fake goes with it; cleanup() then finds an
        // empty pointer, which reset() accepts.
        mod8055 board(
            [this]() -> std::unique_ptr<board::BoardDriver> { return std::move(driver); });
        t->plug(0x5500, "/dev/hidraw0");
        QVERIFY_THROWS_EXCEPTION(board::Error, board.OpenDevice(0));
        QCOMPARE(board.ReadAllDigital(), 0);
        // Starts at -1, so that the zeros below prove that ReadAllAnalog() wrote to both.
        int32_t a1 = -1, a2 = -1;
        board.ReadAllAnalog(a1, a2);
        QCOMPARE(a1, 0);
        QCOMPARE(a2, 0);
        board.CloseDevice();
        QVERIFY(t->opened.empty());

        t->loadError.reset();
        QCOMPARE(board.OpenDevice(0), 0);
        // One load for each connect: the failed one is tried again, while the reads and the close
        // in between load nothing.
        QCOMPARE(t->loads, 2);
    }
};

// No test needs a window, so a QCoreApplication without a display is enough.
QTEST_GUILESS_MAIN(TestHidDriver)
#include "tst_hiddriver.moc"
