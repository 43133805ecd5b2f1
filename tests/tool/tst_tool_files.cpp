// SPDX-License-Identifier: GPL-3.0-or-later
// What travik-tool does to the files it reads: nothing. Every command on a log
// in each state its side files can be in leaves the log's bytes and the
// folder's names as they were, and still reads the records a writer holds in
// its write-ahead log. Bad files and bad command lines end with a German
// message and exit code 1 or 2, never a crash or output passed off as whole.

#include "tool/ToolTestSupport.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

using namespace tooltest;

namespace {

// A log with one record of each kind, made by the engine.
QString makeSmallLog(const QString& folder)
{
    // Two records at 12:00 local time, digital in series 1 and analog in series 2. The bad command
    // lines rely on series 2 being absent from the digital table.
    const QString log = makeLog(folder);
    append(log, false, "Digital1", utc(2026, 12, 18, 11, 0), 1);
    append(log, true, "Analog1", utc(2026, 12, 18, 11, 0), 2, 128);
    return log;
}

// A writer through the sqlite3 C API that keeps what it wrote in the
// write-ahead log and, on request, leaves it there when it ends.
class Writer
{
public:
    explicit Writer(const QString& path)
    {
        // Without the create flag a wrong path is an error and does not leave a new, empty
        // database behind.
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        // Switches off the automatic checkpoint, which would copy the records into the main file
        // and leave nothing that is found in the write-ahead log alone.
        sqlite3_exec(m_db, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
    }
    // An ordinary close of the last connection moves the records into the log and deletes the side
    // files, so the object must live as long as a test needs them.
    ~Writer() { close(); }
    // Runs outside a transaction, so the record is committed, and visible to other readers, once
    // this returns true. Series 9 and 13:00 occur in no record of makeSmallLog, which makes the
    // row easy to find in an export.
    bool write(const char* channel)
    {
        const QByteArray sql = QByteArray("INSERT INTO tab_Digital (Ereignis, Zeit, Messreihe) "
                                          "VALUES ('") +
                               channel + "', '2026-12-18 13:00:00', 9)";
        return sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Ends like a program that was killed: the log and its index stay.
    void closeWithoutCheckpoint()
    {
        // Must be set before closing: SQLite would otherwise write the log back and remove it with
        // the last connection.
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        close();
    }
    void close()
    {
        // Closing a null handle does nothing in SQLite, and m_db is set to null afterwards. So the
        // destructor may run after closeWithoutCheckpoint without closing the same handle twice.
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
};

// Hashes of the log and its write-ahead log, and the names in the folder.
// The index (-shm) is SQLite's shared scratch memory: readers take their
// place in it, so only that it exists is compared, not its bytes.
struct Picture
{
    // Tells a missing side file from an empty one, which the hashes alone need not do.
    QStringList names;
    QByteArray log;
    QByteArray wal;
    // Used by QCOMPARE; on a difference it prints both sides with the toString below.
    bool operator==(const Picture& o) const
    {
        return names == o.names && log == o.log && wal == o.wal;
    }
};

Picture picture(const QString& folder, const QString& log)
{
    // Takes the path of the log itself, also when a command was given a link, because the side
    // files lie beside the real file.
    return Picture{folderNames(folder),
                   QCryptographicHash::hash(readAll(log), QCryptographicHash::Sha256),
                   QCryptographicHash::hash(readAll(log + "-wal"), QCryptographicHash::Sha256)};
}

// Qt Test finds this overload by the argument type and frees the returned string with delete[],
// hence qstrdup. Eight hex digits of each hash are enough to see which file changed.
char* toString(const Picture& p)
{
    return qstrdup(qPrintable(p.names.join(' ') + " log " + p.log.toHex().left(8) + " wal " +
                              p.wal.toHex().left(8)));
}

} // namespace

// The tests share one pattern: build a folder, record its state, run the tool, and compare the
// state again. A command that writes beside the log, even briefly and without cleaning up, fails
// on the names; one that alters the log fails on its content.
class TestToolFiles : public QObject
{
    Q_OBJECT

private slots:
    void sideFileStates_data();
    void sideFileStates();
    void badFiles_data();
    void badFiles();
    void badCommandLines_data();
    void badCommandLines();
    void outputNeverOverwritesWhatItMustNot_data();
    void outputNeverOverwritesWhatItMustNot();
    void awkwardNames_data();
    void awkwardNames();
};

void TestToolFiles::sideFileStates_data()
{
    // A keyword for sideFileStates, which builds the files for it; a new state needs a branch
    // there and a place in its check for the -wal file.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("access"); // how check says it read the file
    QTest::addColumn<bool>("walRecord"); // a record only in the write-ahead log
    QTest::newRow("closed log") << "closed"
                                << "ohne Schreibprotokoll mit Einträgen" << false;
    QTest::newRow("writer holds records in its log") << "writer"
                                                     << "seinem Index (-shm)" << true;
    QTest::newRow("killed writer left log and index") << "killed"
                                                      << "seinem Index (-shm)" << true;
    // SQLite would normally create the index anew to read such a log. Here the records must be
    // read without a new file appearing in the folder.
    QTest::newRow("log without its index") << "noindex"
                                           << "keinen Index (-shm)" << true;
    // A write-ahead log of zero bytes holds no records, so check describes it in the same words as
    // a closed log.
    QTest::newRow("empty log without its index") << "emptywal"
                                                 << "ohne Schreibprotokoll mit Einträgen" << false;
    QTest::newRow("rollback journal") << "rollback"
                                      << "mit Rücksetzprotokoll" << false;
    // The write-ahead log is named after the file's own name, not the link's.
    QTest::newRow("writer's log, read through a link") << "link"
                                                       << "seinem Index (-shm)" << true;
}

void TestToolFiles::sideFileStates()
{
    QFETCH(QString, state);
    QFETCH(QString, access);
    QFETCH(bool, walRecord);
    QTemporaryDir dir;
    const QString log = makeSmallLog(dir.path());
    // Declared after dir and so destroyed before it: the writer is closed while its folder still
    // exists. For "writer" and "link" it stays open during all commands.
    std::unique_ptr<Writer> writer;
    if (state == "writer" || state == "killed" || state == "noindex" || state == "link") {
        writer = std::make_unique<Writer>(log);
        QVERIFY(writer->write("NurImWal"));
        // The other two states need the connection gone but its files kept.
        if (state != "writer" && state != "link")
            writer->closeWithoutCheckpoint();
        // Comes after the close, since an open writer would still be using the index.
        if (state == "noindex")
            QVERIFY(QFile::remove(log + "-shm"));
    } else if (state == "emptywal") {
        // Nothing has the log open here, so the empty file is not replaced or removed before the
        // commands run.
        QVERIFY(writeAll(log + "-wal", QByteArray()));
    } else if (state == "rollback") {
        // Turns write-ahead logging off for good, as the mode is stored in the file. It works
        // because no other connection is open.
        QCOMPARE(rawExec(log, "PRAGMA journal_mode=DELETE"), QString());
    }
    // Checks the fixture before the tool runs: were the file missing in one of the other five
    // states, the case would pass without testing what its name says.
    QCOMPARE(QFileInfo::exists(log + "-wal"), state != "closed" && state != "rollback");

    // Takes all output, so the folder of the log can be compared exactly. The link lies here too,
    // where there is no side file; looking for one beside the link would miss the record of the
    // writer.
    QTemporaryDir elsewhere;
    const QString named = state == "link" ? elsewhere.filePath("verweis") : log;
    if (state == "link")
        QVERIFY(QFile::link(log, named));
    // Taken after the side files are in place and with the writer still open, if there is one.
    const Picture before = picture(dir.path(), log);
    const QList<QStringList> commands{
        {"check", named},
        {"export", named},
        {"export", named, "--format", "jsonl", "--table", "digital"},
        {"export", named, "-o", elsewhere.filePath("out.csv")},
        {"stats", named},
        {"backup", named, elsewhere.filePath("kopie")},
    };
    // The picture is compared after each command and not once at the end, so a failure points to
    // the command that caused it.
    for (const QStringList& args : commands) {
        const Run r = runTool(args);
        QVERIFY2(r.exitCode == 0, qPrintable(args.join(' ') + ": " + r.err));
        QCOMPARE(picture(dir.path(), log), before);
        if (args[0] == "check")
            QVERIFY2(r.out.contains(access.toUtf8()), r.out.constData());
        // The plain CSV is searched for series 9, the channel, an empty Wert and the time. The
        // comparison works both ways: where no record was put into the write-ahead log, none may
        // appear.
        if (args[0] == "export" && args.size() == 2)
            QCOMPARE(r.out.contains(",9,NurImWal,,2026-12-18 13:00:00,"), walRecord);
    }
    // The copy holds what the reader saw, the record in the write-ahead log too.
    QCOMPARE(rawRows(elsewhere.filePath("kopie"), "SELECT count(*) FROM tab_Digital"),
             QList<QStringList>{{walRecord ? "2" : "1"}});
    // The file written with -o equals what standard output gives now, so the commands in between
    // changed nothing in the result.
    QCOMPARE(readAll(elsewhere.filePath("out.csv")), runTool({"export", named}).out);
    // Once more, because the line above ran the tool again.
    QCOMPARE(picture(dir.path(), log), before);
}

void TestToolFiles::badFiles_data()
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
    // Passes a look at the first 16 bytes and fails when SQLite opens it, hence another message
    // than for plain random bytes.
    QTest::newRow("random bytes after the SQLite header") << "header"
                                                          << "die Datei ist keine Datenbank";
    QTest::newRow("foreign SQLite file") << "foreign"
                                         << "keine Log-Datenbank: es fehlen";
    QTest::newRow("a log cut short") << "cut"
                                     << "beschädigt";
    QTest::newRow("unfinished rollback journal") << "hotjournal"
                                                 << "Rücksetzprotokoll";
    QTest::newRow("a named pipe") << "fifo"
                                  << "keine gewöhnliche Datei";
    QTest::newRow("no permission") << "noread"
                                   << "keine Berechtigung";
}

void TestToolFiles::badFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // Some kinds replace this path with that of a real log. "missing" has no branch below, so
    // there the file simply does not exist.
    QString file = dir.filePath("datei");
    if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("datei"));
    } else if (kind == "empty") {
        QVERIFY(writeAll(file, QByteArray()));
    } else if (kind == "text") {
        QVERIFY(writeAll(file, "Zeit;Wert\n12:00;5\n"));
    } else if (kind == "random" || kind == "header") {
        QByteArray bytes(8192, '\0');
        // A fixed seed gives the same bytes in every run, so a failure can be repeated.
        QRandomGenerator g(7);
        for (char& c : bytes)
            c = char(g.bounded(256));
        // The length is given because the header ends in a zero byte, where a plain C string would
        // stop; with 16 bytes replaced by 16 the size stays 8192.
        if (kind == "header")
            bytes.replace(0, 16, QByteArray("SQLite format 3\0", 16));
        QVERIFY(writeAll(file, bytes));
    } else if (kind == "foreign") {
        QCOMPARE(rawExec(file,
                         "CREATE TABLE kunden (id INTEGER PRIMARY KEY, name TEXT);"
                         "INSERT INTO kunden (name) VALUES ('Meier')",
                         true),
                 QString());
    } else if (kind == "cut") {
        file = makeSmallLog(dir.path());
        // Makes the file many pages long, so that cutting it in half leaves a good header but
        // takes away pages the header still counts.
        QCOMPARE(rawFill(file, 2000, 0, "2026-12-01 08:00:00"), QString());
        QFile f(file);
        QVERIFY(f.resize(f.size() / 2));
    } else if (kind == "hotjournal") {
        file = makeSmallLog(dir.path());
        // A journal beside the log looks like a write that was broken off. SQLite would roll it
        // back and thereby change the log, so the tool has to refuse instead.
        QByteArray journal(512, '\0');
        journal.replace(0, 8, QByteArray("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8));
        QVERIFY(writeAll(file + "-journal", journal));
    } else if (kind == "fifo") {
        // Opening a pipe for reading blocks until someone writes to it. The tool has to notice the
        // file type first, or this case would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else if (kind == "noread") {
        file = makeSmallLog(dir.path());
        QVERIFY(QFile::setPermissions(file, QFileDevice::WriteOwner));
        // Tries the open instead of asking for the user: where reading works in spite of the
        // permissions, the case cannot be tested.
        if (QFile(file).open(QIODevice::ReadOnly))
            QSKIP("root reads every file; the permission case needs another user");
    }
    // A folder of its own for the output, so that it can be required to stay empty after each
    // command.
    QTemporaryDir out;
    const QStringList before = folderState(dir.path());
    for (const QStringList& args :
         QList<QStringList>{{"export", file},
                            {"export", file, "-o", out.filePath("out.csv")},
                            {"check", file},
                            {"stats", file},
                            {"backup", file, out.filePath("kopie")}}) {
        const Run r = runTool(args);
        const QString what = args.join(' ');
        QVERIFY2(!r.crashed, qPrintable(what));
        QCOMPARE(r.exitCode, 1);
        // The message starts with the name of the command, for example "travik-tool export: ", and
        // then gives the reason.
        QVERIFY2(r.err.startsWith("travik-tool " + args[0] + ": ") && r.err.contains(message),
                 qPrintable(what + ": " + r.err));
        // No records passed off as an export; check reports what it found.
        if (args[0] != "check")
            QVERIFY2(r.out.isEmpty(), qPrintable(what + ": " + QString::fromUtf8(r.out)));
        else
            QVERIFY(r.out.isEmpty() || r.out.endsWith("Ergebnis: keine vollständige "
                                                      "Log-Datenbank\n"));
        // Also covers the journal case, where the broken-off write must still be there afterwards.
        QCOMPARE(folderState(dir.path()), before);
        // Neither an output file nor a temporary one may remain from a command that failed.
        QCOMPARE(folderNames(out.path()), QStringList());
    }
}

void TestToolFiles::badCommandLines_data()
{
    QTest::addColumn<QStringList>("args"); // "LOG" stands for a good log
    // 2 means that the command line itself is wrong; 1 means that it is well formed but names
    // something the log does not hold.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList{} << 2 << "Es fehlt der Befehl";
    QTest::newRow("unknown command") << QStringList{"zeige", "LOG"} << 2 << "Unbekannter Befehl";
    QTest::newRow("no file") << QStringList{"export"} << 2 << "Es fehlt die Log-Datenbank";
    QTest::newRow("two files") << QStringList{"stats", "LOG", "LOG"} << 2 << "Nur eine DATEI";
    QTest::newRow("unknown option")
        << QStringList{"export", "LOG", "--farbe"} << 2 << "Unbekannte Option „--farbe“";
    QTest::newRow("--from yesterday")
        << QStringList{"export", "LOG", "--from", "yesterday"} << 2 << "--from erwartet eine Zeit";
    // Has the right form but is no day of the calendar, so checking the pattern is not enough.
    QTest::newRow("--to 31 February")
        << QStringList{"export", "LOG", "--to", "2026-02-31"} << 2 << "--to erwartet eine Zeit";
    // Each time is valid by itself; the error lies in their order.
    QTest::newRow("--from after --to")
        << QStringList{"export", "LOG", "--from", "2026-12-19", "--to", "2026-12-18"} << 2
        << "--from liegt nach --to";
    // One bad entry spoils the list; the 1 before it is not used alone.
    QTest::newRow("--series x") << QStringList{"export", "LOG", "--series", "1,x"} << 2
                                << "--series erwartet ganze Zahlen";
    QTest::newRow("--table both") << QStringList{"export", "LOG", "--table", "both"} << 2
                                  << "--table erwartet digital, analog oder all";
    QTest::newRow("--format xml") << QStringList{"export", "LOG", "--format", "xml"} << 2
                                  << "--format erwartet csv oder jsonl";
    QTest::newRow("--excel with jsonl")
        << QStringList{"export", "LOG", "--excel", "--format", "jsonl"} << 2
        << "--excel gilt nur für CSV";
    QTest::newRow("-o without a file")
        << QStringList{"export", "LOG", "-o"} << 2 << "Zur Option --output fehlt der Wert";
    QTest::newRow("--utc=1") << QStringList{"check", "LOG", "--utc=1"} << 2
                             << "Die Option --utc hat keinen Wert";
    QTest::newRow("twice --table")
        << QStringList{"stats", "LOG", "--table", "digital", "--table", "analog"} << 2
        << "mehrfach";
    QTest::newRow("backup without a destination")
        << QStringList{"backup", "LOG"} << 2 << "Es fehlt das ZIEL";
    QTest::newRow("a series that does not exist")
        << QStringList{"export", "LOG", "--series", "7"} << 1 << "Die Messreihe 7 gibt es";
    // Series 2 is in the log, but in the analog table. With --table digital it counts as not
    // existing.
    QTest::newRow("a series of the other table")
        << QStringList{"export", "LOG", "--table", "digital", "--series", "2"} << 1
        << "Die Messreihe 2 gibt es";
    QTest::newRow("a channel that does not exist")
        << QStringList{"export", "LOG", "--channel", "Digital7"} << 1
        << "Den Kanal „Digital7“ gibt es";
}

void TestToolFiles::badCommandLines()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString log = makeSmallLog(dir.path());
    // Puts the path in place of each argument that is exactly LOG; the anchors keep it from
    // touching an argument that merely contains these letters. args is this row's own copy.
    args.replaceInStrings(QRegularExpression("^LOG$"), log);
    const QStringList before = folderState(dir.path());
    const Run r = runTool(args);
    QVERIFY(!r.crashed);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // A wrong command line also points to the help of its command, such as "travik-tool export
    // --help". Without a command, or with an unknown one, there is no such page to name.
    if (exitCode == 2 && !args.isEmpty() && args[0] != "zeige")
        QVERIFY2(r.err.contains("Hilfe: travik-tool " + args[0] + " --help"), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    QCOMPARE(folderState(dir.path()), before);
}

void TestToolFiles::outputNeverOverwritesWhatItMustNot_data()
{
    // A path inside the temporary folder; "log" is the name makeLog gives its file.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("message");
    QTest::newRow("the log itself") << "log"
                                    << "die Log-Datenbank selbst";
    // The names differ but the file is the same, so comparing paths as text would not be enough.
    QTest::newRow("the log through a link") << "link"
                                            << "die Log-Datenbank selbst";
    // There is no such file at this moment, as the log is closed. The name is refused all the
    // same, because SQLite would take an export found there for part of the log.
    QTest::newRow("its write-ahead log") << "log-wal"
                                         << "Nebendateien";
    QTest::newRow("another database") << "andere.db"
                                      << "ist eine SQLite-Datenbank";
    QTest::newRow("a folder") << "ordner"
                              << "ist ein Ordner";
    QTest::newRow("a missing folder") << "fehlt/out.csv"
                                      << "existiert nicht";
}

void TestToolFiles::outputNeverOverwritesWhatItMustNot()
{
    QFETCH(QString, target);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString log = makeSmallLog(dir.path());
    // Every target is created for each row, so the folder is the same in all cases and just the
    // argument changes.
    QCOMPARE(rawExec(dir.filePath("andere.db"), "CREATE TABLE t (x)", true), QString());
    QVERIFY(QDir(dir.path()).mkdir("ordner"));
    QVERIFY(QFile::link(log, dir.filePath("link")));
    const QStringList before = folderState(dir.path());
    const Run r = runTool({"export", log, "-o", dir.filePath(target)});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // Shows that the log, the link and the other database are untouched, and that the missing
    // folder was not created.
    QCOMPARE(folderState(dir.path()), before);
}

void TestToolFiles::awkwardNames_data()
{
    QTest::addColumn<QString>("name");
    // '#', '?' and '%' mean something in the URI SQLite is given.
    QTest::newRow("hash and question mark") << "Versuch #1?";
    QTest::newRow("percent") << "50% Last";
    QTest::newRow("umlauts and ampersand") << "Grüße & Tschüss";
    QTest::newRow("leading minus") << "-minus";
}

void TestToolFiles::awkwardNames()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString log = makeLog(dir.path(), name);
    append(log, false, "Digital1", utc(2026, 12, 18, 11, 0), 1);
    // Taken before the export, which writes its file into this same folder.
    const Picture before = picture(dir.path(), log);
    // Relative to the working folder, after "--" so that "-minus" is no option.
    const Run r = runTool({"export", "-o", name + ".csv", "--", name}, dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // Looks for series 1, the channel, an empty Wert and the time, so the right file was opened
    // and not an empty database under a shortened name. For "-minus" the value of -o begins with a
    // minus as well and must still be taken as a file name.
    QVERIFY(readAll(dir.filePath(name + ".csv")).contains(",1,Digital1,,2026-12-18 12:00:00,"));
    // Has to go before the comparison below, since it would add a name to the folder.
    QVERIFY(QFile::remove(dir.filePath(name + ".csv")));
    QCOMPARE(runTool({"check", "--", name}, dir.path()).exitCode, 0);
    QCOMPARE(picture(dir.path(), log), before);
}

QTEST_GUILESS_MAIN(TestToolFiles)
#include "tst_tool_files.moc"
