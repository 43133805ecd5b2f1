// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/BoardError.h"
#include "board/hid/HidDriver.h"
#include "board/hid/HidapiTransport.h"

#include <QLibrary>
#include <QTest>

// Through the real loading path: QLibrary finds the fake libhidapi-hidraw.so.0
// first on LD_LIBRARY_PATH, and the test scripts its board.
class TestHidLibrary : public QObject
{
    Q_OBJECT

    QLibrary fakeLib{QStringLiteral("libhidapi-hidraw.so.0")};
    // These pointers are null until initTestCase() binds them. They lead into the same loaded
    // library that the driver uses, so a board scripted here is the one the driver finds.
    void (*reset)() = nullptr;
    void (*plug)(unsigned short, const char*) = nullptr;
    void (*unplug)() = nullptr;
    void (*queue)(const unsigned char*, int) = nullptr;
    int (*openHandles)() = nullptr;
    int (*foreignOpens)() = nullptr;
    int (*waitingReads)() = nullptr;

    // resolve() gives null for an unknown name, so a library without the scripting functions is
    // noticed here and not by a crash later.
    template <typename F> bool bind(F& f, const char* name)
    {
        f = reinterpret_cast<F>(fakeLib.resolve(name));
        return f != nullptr;
    }

    void queueReport(unsigned char digital, unsigned char analog1, unsigned char analog2)
    {
        const unsigned char r[8] = {digital, 0x01, analog1, analog2, 0, 0, 0, 0};
        // The fake copies the eight bytes into its queue, so the local array may go out of scope.
        queue(r, 8);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(fakeLib.load(), qPrintable(fakeLib.errorString()));
        const bool fake = bind(reset, "fakehid_reset") && bind(plug, "fakehid_plug") &&
                          bind(unplug, "fakehid_unplug") && bind(queue, "fakehid_queue") &&
                          bind(openHandles, "fakehid_open_handles") &&
                          bind(foreignOpens, "fakehid_foreign_opens") &&
                          bind(waitingReads, "fakehid_waiting_reads");
        QVERIFY2(fake, "the fake libhidapi-hidraw.so.0 is not the one found first");
    }
    // The count of open handles is not reset, so a handle left open shows up in a later test.
    void init() { reset(); }

    void endToEnd()
    {
        plug(0x5502, "/dev/fake-hidraw2");
        auto driver = board::makeHidDriver();
        QCOMPARE(driver->open(0), -1);
        QCOMPARE(driver->open(2), 2);
        QCOMPARE(openHandles(), 1);

        queueReport(0x10, 1, 2);
        queueReport(0x81, 128, 64);
        // Raw 0x81 is 0x80 for input 5 and 0x01 for input 3, thus 0x10 + 0x04; the older report is
        // passed over.
        QCOMPARE(driver->readDigital(), 0x14);
        int32_t a1 = -1, a2 = -1;
        driver->readAnalog(a1, a2);
        QCOMPARE(a1, 128);
        QCOMPARE(a2, 64);

        unplug();
        QCOMPARE(driver->readDigital(), 0);
        driver->readAnalog(a1, a2);
        QCOMPARE(a1, 0);
        QCOMPARE(a2, 0);
        const auto notice = driver->takeNotice();
        QVERIFY(notice && notice->boardLost);
        QCOMPARE(openHandles(), 0);

        // Unplugging emptied the fake's list of boards, so the board has to be added again.
        plug(0x5502, "/dev/fake-hidraw2");
        QCOMPARE(driver->open(2), 2);
        QCOMPARE(driver->open(2), 2); // again while open
        QCOMPARE(openHandles(), 1);
        queueReport(0x40, 255, 0);
        QCOMPARE(driver->readDigital(), 0x08);
        driver->close();
        QCOMPARE(openHandles(), 0);

        // Freed enumeration paths are overwritten with X, so opening one after the free would be
        // counted here.
        QCOMPARE(foreignOpens(), 0);
        // A read with a timeout other than 0 is counted; the driver must poll without waiting.
        QCOMPARE(waitingReads(), 0);
    }

    void missingLibrary()
    {
        board::HidDriver driver(
            std::make_unique<board::HidapiTransport>(QStringLiteral("libtravik-absent.so.0")));
        driver.close();
        // The second round shows that a failed load is reported again at the next connect.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                driver.open(0);
                QFAIL("no error without the library");
            } catch (const board::Error& e) {
                QVERIFY2(e.message().contains(QStringLiteral("libhidapi-hidraw0")),
                         qPrintable(e.message()));
            }
        }
        QCOMPARE(driver.readDigital(), 0);
        driver.close();
    }
};

QTEST_GUILESS_MAIN(TestHidLibrary)
#include "tst_hidlibrary.moc"
