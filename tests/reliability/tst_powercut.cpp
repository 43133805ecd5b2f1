// SPDX-License-Identifier: GPL-3.0-or-later
// Power cuts at random moments under the engine, under a raw SQLite connection
// as the reference, and under the main window's recorders: every acknowledged
// record survives, the keys stay contiguous, the file stays intact, and
// recording goes on.

#include "FaultVfs.h"
#include "db/Dao.h"
#include "db/modFkt.h"
#include "main/EventListModel.h"
#include "platform/NumberText.h"
#include "platform/TimeStamp.h"
#include "support/LogFiles.h"
#include "support/MainFixture.h"
#include "ui_frmMain.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QtTest>

#include <functional>
#include <memory>
#include <random>
#include <sqlite3.h>

namespace {

// Each round opens a connection, arms the fault layer, writes until it reports the cut, drops the
// connections, restores the file and reads it back through plain SQLite. Writer hides whether the
// engine or a raw connection does the writing, so cuts() can send both through runCuts and compare
// their losses. mainWindowRecorders plays the same round while one window lives through all the
// cuts, and compares the file with the lists on screen. Both rely on the shared vfs, which must
// watch the folder before the database is made and have its start state marked durable before the
// first cut.
const QDateTime kNoon(QDate(2026, 12, 18), QTime(12, 0, 0));
constexpr int kCuts = 200;
constexpr int kWindowCuts = 40;

quint32 baseSeed()
{
    // An unset or non-numeric TRAVIK_SEED leaves ok false and selects the fixed default, so runs
    // repeat unless told otherwise; "0" is a valid seed.
    bool ok = false;
    const quint32 s = qEnvironmentVariable("TRAVIK_SEED").toUInt(&ok);
    return ok ? s : 20261218u;
}

QString tempBase()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
}

QStringList engineConnections()
{
    // Used to prove that no engine connection is left: one still open across restoreAfterCut would
    // go on with its view of the file from before the cut.
    QStringList out;
    for (const QString& n : QSqlDatabase::connectionNames())
        if (n.startsWith(QLatin1String("travik-dao-")))
            out << n;
    return out;
}

// The engine's connections to the file, which the test may reconfigure.
void forceSynchronous(const char* level)
{
    for (const QString& n : engineConnections()) {
        // The variant holds a sqlite3*, so constData() points at that pointer and needs one
        // dereference. Passing false keeps database() from opening a connection that is closed.
        const QVariant h = QSqlDatabase::database(n, false).driver()->handle();
        sqlite3* db = *static_cast<sqlite3* const*>(h.constData());
        // synchronous belongs to the connection and is not stored in the file, so it has to be set
        // again after each open.
        sqlite3_exec(db, (QByteArray("PRAGMA synchronous=") + level).constData(), nullptr, nullptr,
                     nullptr);
    }
}

struct Row
{
    qint64 key;
    QString text;
};

// Integrity and all rows of tab_Digital, through a plain connection: what the
// next program start finds.
QString readBack(const QString& path, QList<Row>* rows)
{
    sqlite3* db = nullptr;
    // Read-write lets SQLite recover the WAL; without the CREATE flag a missing file is an error
    // instead of a new empty database.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close.
        const QString e = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return QStringLiteral("cannot open: ") + e;
    }
    QString problem;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    // An intact file gives the single row "ok"; otherwise the first row, or the error if there is
    // none, is enough to report.
    const QString check =
        sqlite3_step(st) == SQLITE_ROW
            ? QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)))
            : QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    if (check != QLatin1String("ok"))
        problem = QStringLiteral("integrity_check: ") + check;
    sqlite3_prepare_v2(db, "SELECT PS_Digital, Ereignis FROM tab_Digital ORDER BY PS_Digital", -1,
                       &st, nullptr);
    // Rows are appended, so the caller passes an empty list. They are read even when the integrity
    // check has already found a problem.
    while (sqlite3_step(st) == SQLITE_ROW)
        rows->append(
            Row{sqlite3_column_int64(st, 0),
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)))});
    sqlite3_finalize(st);
    sqlite3_close(db);
    return problem;
}

// One way of writing records: through the engine or a raw connection.
struct Writer
{
    virtual ~Writer() = default;
    // runCuts calls open() and close() once per cut on the same object, so close() must leave it
    // ready for another open(), even after a failed write.
    virtual void open() = 0;
    virtual void write(const QString& text) = 0; // throws dao::Error unless acknowledged
    virtual void close() = 0;
};

struct EngineWriter : Writer
{
    EngineWriter(QString p, const char* sync) : path(std::move(p)), synchronous(sync) {}
    void open() override
    {
        // The recordset is opened first, so that the connections it uses exist when the level is
        // forced on them. A null synchronous leaves the engine's own setting alone.
        db = dao::DBEngine::Workspaces(0).OpenDatabase(path);
        rs = db->OpenRecordset(QStringLiteral("tab_Digital"));
        if (synchronous)
            forceSynchronous(synchronous);
    }
    void write(const QString& text) override
    {
        rs->AddNew();
        // Time and series are the same in each record; only the text tells them apart when the
        // file is read back.
        rs->Fields(QStringLiteral("Ereignis")).setValue(text);
        rs->Fields(QStringLiteral("Zeit")).setValue(kNoon);
        rs->Fields(QStringLiteral("Messreihe")).setValue(1);
        // Returning from Update() is the acknowledgement: from here on runCuts counts the record
        // as one that has to survive.
        rs->Update();
    }
    void close() override
    {
        // The recordset goes before the database it was opened from.
        rs.reset();
        if (db)
            db->Close();
        db.reset();
    }
    QString path;
    // Not owned: it points into the byte array in cuts(), which outlives the writer.
    const char* synchronous;
    dao::DatabasePtr db;
    dao::RecordsetPtr rs;
};

// The reference: INSERT in autocommit on a kept-open connection, WAL.
struct RawWriter : Writer
{
    RawWriter(QString p, const char* sync) : path(std::move(p)), synchronous(sync) {}
    void open() override
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE,
                            nullptr) != SQLITE_OK)
            throw dao::Error(QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(db, (QByteArray("PRAGMA synchronous=") + synchronous).constData(), nullptr,
                     nullptr, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO tab_Digital (Ereignis, Zeit, Messreihe) VALUES "
                           "(?, '2026-12-18 12:00:00', 1)",
                           -1, &insert, nullptr);
    }
    void write(const QString& text) override
    {
        const QByteArray t = text.toUtf8();
        sqlite3_bind_text(insert, 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
        // In autocommit the INSERT commits inside this step, so SQLITE_DONE means the commit went
        // through. The code is kept because the reset must follow in either case, before the next
        // bind.
        const int rc = sqlite3_step(insert);
        sqlite3_reset(insert);
        if (rc != SQLITE_DONE)
            throw dao::Error(QString::fromUtf8(sqlite3_errstr(rc)));
    }
    void close() override
    {
        // The statement goes first: sqlite3_close refuses with SQLITE_BUSY while one is still
        // open, and the connection would live on into the restore.
        sqlite3_finalize(insert);
        insert = nullptr;
        sqlite3_close(db);
        db = nullptr;
    }
    QString path;
    const char* synchronous;
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
};

// Totals over one runCuts call. A cut with a loss adds one to cutsWithLoss and the number of
// missing acknowledged records to lostRecords.
struct CutFigures
{
    int cuts = 0;
    int cutsWithLoss = 0;
    int lostRecords = 0;
    // Set from the running text number, so it counts each attempted write, including those refused
    // at a cut, but not the final "after".
    int acknowledged = 0;
    int inFlightKept = 0;
};

} // namespace

class TestPowerCut : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cuts_data();
    void cuts();
    void mainWindowRecorders();

private:
    void runCuts(Writer& w, const QString& path, int cuts, CutFigures& f);
    FaultVfs* vfs = nullptr;
};

void TestPowerCut::initTestCase()
{
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    vfs = &FaultVfs::instance();
    // Starting from none gives the later checks for leftover connections their meaning.
    QVERIFY(engineConnections().isEmpty());
}

// Writes until the cut, then checks what the power cut left: each acknowledged
// record present in order, at most the one in flight besides, keys 1..n.
void TestPowerCut::runCuts(Writer& w, const QString& path, int cuts, CutFigures& f)
{
    // After each cut this is replaced by what the file really held.
    QStringList acked; // every record acknowledged and not yet lost, in order
    int next = 0;
    for (int i = 0; i < cuts; ++i) {
        // Cut i gets base + i, but it also depends on the file left by the cuts before it. To
        // replay a failure, set TRAVIK_SEED to the base printed in brackets, not to the cut's own
        // seed.
        const quint32 seed = baseSeed() + quint32(i);
        std::mt19937 random(seed);
        const bool lenient = i % 2 == 1;
        const QString where =
            QStringLiteral("cut %1, seed %2 (TRAVIK_SEED=%3), %4 model")
                .arg(i)
                .arg(seed)
                .arg(baseSeed())
                .arg(lenient ? QStringLiteral("lenient") : QStringLiteral("strict"));
        // QVERIFY2 returns only from the function it stands in, here the lambda; the check for a
        // failed test after it ends the whole run.
        [&] {
            QString inFlight;
            w.open();
            // Armed after open(), so the cut falls into the writing, with an argument from 1 to
            // 80. The same generator later feeds restoreAfterCut, so changing the order of draws
            // changes every replay.
            vfs->armCut(1 + random() % 80);
            // The limit of 1000 only keeps the loop finite if no cut comes; the check after the
            // loop then fails.
            for (int k = 0; k < 1000 && !vfs->cutDone(); ++k) {
                const QString text = QStringLiteral("E%1").arg(++next);
                try {
                    w.write(text);
                    acked << text;
                } catch (const dao::Error& e) {
                    inFlight = text;
                    // Before the cut a write has no reason to fail. If the cut comes without an
                    // exception, inFlight stays empty and no extra record is allowed.
                    QVERIFY2(vfs->cutDone(),
                             qPrintable(where + QStringLiteral(": ") + e.message()));
                }
            }
            QVERIFY2(vfs->cutDone(), qPrintable(where));
            w.close();
            QVERIFY2(engineConnections().isEmpty(), qPrintable(where));
            const QString restored = vfs->restoreAfterCut(random, lenient);
            QVERIFY2(restored.isEmpty(), qPrintable(where + QStringLiteral(": ") + restored));

            QList<Row> rows;
            const QString problem = readBack(path, &rows);
            QVERIFY2(problem.isEmpty(), qPrintable(where + QStringLiteral(": ") + problem));
            QStringList present;
            for (int r = 0; r < rows.size(); ++r) {
                QVERIFY2(
                    rows[r].key == r + 1,
                    qPrintable(where +
                               QStringLiteral(": key %1 at row %2").arg(rows[r].key).arg(r + 1)));
                present << rows[r].text;
            }
            ++f.cuts;
            // Whatever survived must be what was written, in order: the
            // acknowledged records, possibly less (a loss), possibly the one in flight.
            QStringList expected = acked;
            if (!inFlight.isEmpty())
                expected << inFlight;
            // The file must hold a prefix of expected. With E1 to E5 acknowledged and E6 in
            // flight, E1 to E4 is a loss of one and E1 to E6 keeps the one in flight, but E1, E3
            // fails.
            QVERIFY2(present.size() <= expected.size() &&
                         present == expected.mid(0, present.size()),
                     qPrintable(where + QStringLiteral(": unexpected records")));
            if (present.size() < acked.size()) {
                ++f.cutsWithLoss;
                if (qEnvironmentVariableIsSet("TRAVIK_CUT_VERBOSE"))
                    qInfo("%s: lost %d", qPrintable(where), int(acked.size() - present.size()));
                f.lostRecords += int(acked.size() - present.size());
            }
            if (present.size() > acked.size())
                ++f.inFlightKept;
            // A lost record is counted once, and a kept one in flight must survive from now on.
            // The texts keep counting up, while the keys must go on from the last survivor.
            acked = present;
        }();
        if (QTest::currentTestFailed())
            return;
    }
    // Recording goes on after the last cut.
    w.open();
    w.write(QStringLiteral("after"));
    w.close();
    QList<Row> rows;
    QVERIFY2(readBack(path, &rows).isEmpty(), "after the last cut");
    QVERIFY(!rows.isEmpty());
    QCOMPARE(rows.last().text, QStringLiteral("after"));
    QCOMPARE(rows.last().key, qint64(rows.size()));
    f.acknowledged = next;
}

void TestPowerCut::cuts_data()
{
    QTest::addColumn<bool>("engine");
    QTest::addColumn<QByteArray>("synchronous");
    QTest::addColumn<bool>("mayLose");
    // The empty level becomes a null pointer in cuts(), which leaves the engine as it is.
    QTest::newRow("engine as built (WAL, FULL)") << true << QByteArray() << false;
    // In WAL mode NORMAL does not sync at each commit, only around checkpoints, so the latest
    // commits may vanish while the file stays consistent; FULL syncs the WAL at each commit.
    QTest::newRow("engine with synchronous=NORMAL forced") << true << QByteArray("NORMAL") << true;
    QTest::newRow("raw connection, WAL, FULL") << false << QByteArray("FULL") << false;
    QTest::newRow("raw connection, WAL, NORMAL") << false << QByteArray("NORMAL") << true;
}

void TestPowerCut::cuts()
{
    QFETCH(bool, engine);
    QFETCH(QByteArray, synchronous);
    QFETCH(bool, mayLose);
    QTemporaryDir dir(tempBase() + QStringLiteral("/travik-cut-XXXXXX"));
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log"));
    vfs->watch(dir.path());
    logfiles::makeLogDatabase(path);
    vfs->markDurable();

    std::unique_ptr<Writer> w;
    const char* sync = synchronous.isEmpty() ? nullptr : synchronous.constData();
    if (engine)
        w = std::make_unique<EngineWriter>(path, sync);
    else
        w = std::make_unique<RawWriter>(path, sync);
    QElapsedTimer t;
    t.start();
    CutFigures f;
    runCuts(*w, path, kCuts, f);
    if (QTest::currentTestFailed())
        return;
    qInfo("%s: %d cuts, %d records written, %d acknowledged records lost in %d cuts, the one in "
          "flight kept %d times, %lld ms",
          QTest::currentDataTag(), f.cuts, f.acknowledged, f.lostRecords, f.cutsWithLoss,
          f.inFlightKept, qlonglong(t.elapsed()));
    QCOMPARE(f.cuts, kCuts);
    if (mayLose)
        // A shim that never loses anything would prove nothing.
        QVERIFY2(f.lostRecords > 0, "the shim saw no loss without a sync per commit");
    if (!mayLose)
        QCOMPARE(f.lostRecords, 0);
}

// The recorders of the main window, digital and analog, with power cuts.
void TestPowerCut::mainWindowRecorders()
{
    MainFixture m(kNoon, true, tempBase());
    const QString path = m.dataFolder + QStringLiteral("/log");
    vfs->watch(m.dataFolder);
    logfiles::makeLogDatabase(path);
    vfs->markDurable();
    m.window->Command1_Click();
    m.window->ui()->flOrt->setFileName(QStringLiteral("log"));
    FakeBoard& board = m.connect();
    m.window->chkAnalog[0]->setChecked(true);
    m.window->lblDigital_Click(0);
    m.window->lblAnalog_Click(0);

    // Only the connections go; the window and its recorders stay, and have to open the file again
    // by themselves after each cut.
    auto dropConnections = [&m] { m.fkt.releaseAll(); };
    auto lines = [](const EventListModel& model) {
        QStringList out;
        // Walked from the last line to the first, because the lists show the newest on top.
        for (int i = model.count() - 1; i >= 0; --i)
            out << model.line(i);
        return out;
    };
    // The records as the lists show them, oldest first.
    auto shownTime = [](const QString& stored) {
        // Stored times go through the same text form as the list lines, so that both sides compare
        // as plain strings.
        return timeStampText(QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    };
    auto digitalAsLines = [&] {
        QStringList out;
        for (const QString& r : logfiles::digitalRecords(path)) {
            const QStringList p = r.split(QLatin1Char('|'));
            out << QStringLiteral("Signal von %1 (%2)").arg(p[0], shownTime(p[1]));
        }
        return out;
    };
    auto analogAsLines = [&] {
        QStringList out;
        for (const QString& r : logfiles::analogRecords(path)) {
            const QStringList p = r.split(QLatin1Char('|'));
            out << p[0] + QStringLiteral(" Wert=") + signedNumber(p[1].toLongLong()) +
                       QStringLiteral(" (") + shownTime(p[2]) + QLatin1Char(')');
        }
        return out;
    };
    // Each shown line is a record, in order; besides them at most one record in
    // flight per cut.
    auto isSubsequence = [](const QStringList& small, const QStringList& big) {
        // Greedy match in one pass: a, c is found in a, b, c, but c, a is not, since order counts.
        // An empty list always matches.
        int j = 0;
        for (const QString& s : big)
            if (j < small.size() && small[j] == s)
                ++j;
        return j == small.size();
    };

    // Records in the file that no list line shows, summed over all cuts so far. With 2 after one
    // cut, the next may leave 2 or 3.
    int extraDig = 0;
    int extraAna = 0;
    int step = 0;
    for (int i = 0; i < kWindowCuts; ++i) {
        // The offset of 1000 keeps these seeds apart from those of cuts(), which end at base +
        // 199.
        const quint32 seed = baseSeed() + 1000u + quint32(i);
        std::mt19937 random(seed);
        const QString where = QStringLiteral("window cut %1, seed %2 (TRAVIK_SEED=%3)")
                                  .arg(i)
                                  .arg(seed)
                                  .arg(baseSeed());
        vfs->armCut(1 + random() % 60);
        for (int k = 0; k < 2000 && !vfs->cutDone(); ++k) {
            // step runs on across the cuts. The mask changes every 7 steps, 350 ms of virtual
            // time: steps 1 to 6 give 2, steps 7 to 13 give 9.
            board.mask = (++step / 7) % 2 ? 1 | 8 : 2;
            board.analog1 = step % 256;
            m.scheduler.advance(50);
        }
        QVERIFY2(vfs->cutDone(), qPrintable(where));
        dropConnections();
        QVERIFY2(engineConnections().isEmpty(), qPrintable(where));
        const QString restored = vfs->restoreAfterCut(random, i % 2 == 1);
        QVERIFY2(restored.isEmpty(), qPrintable(where + QStringLiteral(": ") + restored));

        QList<Row> rows;
        const QString problem = readBack(path, &rows);
        QVERIFY2(problem.isEmpty(), qPrintable(where + QStringLiteral(": ") + problem));
        for (int r = 0; r < rows.size(); ++r)
            QVERIFY2(rows[r].key == r + 1, qPrintable(where));
        const QStringList dig = digitalAsLines();
        const QStringList ana = analogAsLines();
        const QStringList shownDig = lines(*m.window->lsEventsDigModel);
        const QStringList shownAna = lines(*m.window->lsEventsAnaModel);
        QVERIFY2(isSubsequence(shownDig, dig), qPrintable(where + QStringLiteral(": digital")));
        QVERIFY2(isSubsequence(shownAna, ana), qPrintable(where + QStringLiteral(": analog")));
        const int newExtraDig = int(dig.size() - shownDig.size());
        const int newExtraAna = int(ana.size() - shownAna.size());
        QVERIFY2(newExtraDig - extraDig >= 0 && newExtraDig - extraDig <= 1, qPrintable(where));
        QVERIFY2(newExtraAna - extraAna >= 0 && newExtraAna - extraAna <= 1, qPrintable(where));
        extraDig = newExtraDig;
        extraAna = newExtraAna;
        // readBack covers only the digital table, so the analog keys are checked here.
        const auto anaKeys = logfiles::query(path, QStringLiteral("SELECT PS_Analog FROM "
                                                                  "tab_Analog ORDER BY PS_Analog"));
        for (int r = 0; r < anaKeys.size(); ++r)
            QVERIFY2(anaKeys[r][0].toInt() == r + 1, qPrintable(where));
    }
    // Recording goes on: both lists grow again, with no further message.
    const qsizetype messages = m.sink.messages.size();
    // Taken after the last cut, so lines and messages from the cuts do not count.
    const int dig = m.window->lsEventsDigModel->count();
    const int ana = m.window->lsEventsAnaModel->count();
    for (int k = 0; k < 100; ++k) {
        board.mask = (++step / 7) % 2 ? 1 : 2;
        m.scheduler.advance(50);
    }
    QVERIFY(m.window->lsEventsDigModel->count() > dig);
    QVERIFY(m.window->lsEventsAnaModel->count() > ana);
    QCOMPARE(m.sink.messages.size(), messages);
    // No cut falls into this stretch, so each new record has its line and the surplus stays at
    // extraDig.
    QCOMPARE(logfiles::digitalRecords(path).size(),
             qsizetype(m.window->lsEventsDigModel->count() + extraDig));
    qInfo("main window: %d cuts, %d digital and %d analog records, %d and %d in flight kept",
          kWindowCuts, m.window->lsEventsDigModel->count(), m.window->lsEventsAnaModel->count(),
          extraDig, extraAna);
    dropConnections();
}

QTEST_MAIN(TestPowerCut)
#include "tst_powercut.moc"
