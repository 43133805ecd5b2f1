// SPDX-License-Identifier: GPL-3.0-or-later
// The .pglog file: what it must hold, and that a password never gets through
// nor into a message.
#include "db/Dao.h"
#include "pg/PgLogFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Feeds .pglog texts through pg::readLogFile and checks either the parsed fields or the message of
// the refusal. The table behind read() covers both outcomes: an empty error column means the text
// must be accepted, any other value must occur in the dao::Error thrown. A second pair of slots
// sends a LogFile through pg::logFileText and back through the reader. The tests that write a file
// share one temporary folder and one file name, so each write replaces the one before.
class tst_PgLogFile : public QObject
{
    Q_OBJECT

    QString write(const QByteArray& content)
    {
        // The name is part of what is tested: read() expects it from fileName() and inside
        // spoolPath(), and some refusals quote it.
        const QString path = dir.filePath("Labor.pglog");
        QFile f(path);
        // An empty path reports that the file could not be opened; read() checks for it before
        // parsing.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        // f is closed, and so flushed, when it goes out of scope on return, so the caller finds
        // the whole text on disk.
        f.write(content);
        return path;
    }

private Q_SLOTS:
    void read_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("uri");    // when it is accepted
        QTest::addColumn<QString>("schema"); // when it is accepted
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("error"); // a part of the message when refused

        // The limit expected where the text has no spool_limit line: 1073741824 bytes.
        const qint64 gib = qint64(1) << 30;
        QTest::newRow("plain") << QByteArray("uri = postgresql://travik@db/labor\nschema = bank3\n")
                               << "postgresql://travik@db/labor"
                               << "bank3" << gib << QString();
        // Blanks around the line and the carriage return must go, while the value keeps its own
        // equals sign: the key ends at the first one, and sslmode=verify-full stays in the URI.
        QTest::newRow("comments, blanks, CRLF, tls")
            << QByteArray("# Labor\r\n\r\n  uri=postgres://db:5433/labor?sslmode=verify-full  \r\n"
                          "schema=b_1\r\n")
            << "postgres://db:5433/labor?sslmode=verify-full"
            << "b_1" << gib << QString();
        // The URI is handed on as written: %2F is not decoded to a slash.
        QTest::newRow("socket folder") << QByteArray("uri = postgresql:///labor?host=%2Frun%2Fpg\n"
                                                     "schema = s\n")
                                       << "postgresql:///labor?host=%2Frun%2Fpg"
                                       << "s" << gib << QString();
        // The unit counts in powers of two: 500MiB is 524288000 bytes. The next row has no unit
        // and is taken as bytes.
        QTest::newRow("spool limit MiB")
            << QByteArray("uri = postgresql://db/l\nschema = s\nspool_limit = 500MiB\n")
            << "postgresql://db/l"
            << "s" << qint64(500) * 1024 * 1024 << QString();
        QTest::newRow("spool limit bytes")
            << QByteArray("uri = postgresql://db/l\nschema = s\nspool_limit = 65536\n")
            << "postgresql://db/l"
            << "s" << qint64(65536) << QString();

        // From here on the texts are refused, so the uri, schema and limit columns are only
        // fillers. Geheim99 is the marker read() searches for in each message.
        QTest::newRow("password in user info")
            << QByteArray("uri = postgresql://travik:Geheim99@db/labor\nschema = s\n") << QString()
            << QString() << qint64(0) << "enthält ein Passwort";
        QTest::newRow("password parameter")
            << QByteArray("uri = postgresql://travik@db/labor?password=Geheim99\nschema = s\n")
            << QString() << QString() << qint64(0) << "enthält ein Passwort";
        QTest::newRow("key password")
            << QByteArray("uri = postgresql://db/l?sslpassword=Geheim99\nschema = s\n") << QString()
            << QString() << qint64(0) << "enthält ein Passwort";
        // The message may name the key and the line, but not the value that follows.
        QTest::newRow("password as its own line")
            << QByteArray("uri = postgresql://db/l\nschema = s\npassword = Geheim99\n") << QString()
            << QString() << qint64(0) << "„password“ in „Labor.pglog“, Zeile 3 ist unbekannt";
        QTest::newRow("URI that does not parse")
            << QByteArray("uri = postgresql://db/l?nosuchoption=1\nschema = s\n") << QString()
            << QString() << qint64(0) << "keine gültige PostgreSQL-URI";
        // The full stop belongs to the expected text: the sentence must end right after the URI is
        // called invalid, with no detail from the parser that could quote the bad part.
        QTest::newRow("bad percent, with a secret maybe")
            << QByteArray("uri = postgresql://u@db/l?host=%zzGeheim99\nschema = s\n") << QString()
            << QString() << qint64(0) << "keine gültige PostgreSQL-URI.";
        // libpq itself would take this form of connection string; the log file allows only a URI.
        QTest::newRow("key=value instead of a URI")
            << QByteArray("uri = host=db dbname=l\nschema = s\n") << QString() << QString()
            << qint64(0) << "muss mit postgresql:// beginnen";
        QTest::newRow("no uri") << QByteArray("schema = s\n") << QString() << QString() << qint64(0)
                                << "fehlt die Verbindungsangabe";
        QTest::newRow("no schema") << QByteArray("uri = postgresql://db/l\n") << QString()
                                   << QString() << qint64(0) << "fehlt die Angabe „schema";
        // A repeated key is an error; neither the first nor the last value wins.
        QTest::newRow("twice") << QByteArray("uri = postgresql://db/l\nschema = a\nschema = b\n")
                               << QString() << QString() << qint64(0) << "mehrfach";
        QTest::newRow("upper case schema") << QByteArray("uri = postgresql://db/l\nschema = Bank\n")
                                           << QString() << QString() << qint64(0) << "ungültig";
        QTest::newRow("quote in schema")
            << QByteArray("uri = postgresql://db/l\nschema = a\"; DROP SCHEMA x; --\n") << QString()
            << QString() << qint64(0) << "ungültig";
        QTest::newRow("digit first") << QByteArray("uri = postgresql://db/l\nschema = 3bank\n")
                                     << QString() << QString() << qint64(0) << "ungültig";
        // One more than PostgreSQL keeps of a name by default; it would cut a longer one to 63
        // bytes.
        QTest::newRow("64 characters")
            << QByteArray("uri = postgresql://db/l\nschema = " + QByteArray(64, 'a') + "\n")
            << QString() << QString() << qint64(0) << "höchstens 63";
        // PostgreSQL reserves the pg_ prefix for its system schemas.
        QTest::newRow("pg_ schema") << QByteArray("uri = postgresql://db/l\nschema = pg_catalog\n")
                                    << QString() << QString() << qint64(0) << "vorbehalten";
        QTest::newRow("the view schema") << QByteArray("uri = postgresql://db/l\nschema = travik\n")
                                         << QString() << QString() << qint64(0) << "vorbehalten";
        QTest::newRow("no equals sign")
            << QByteArray("uri postgresql://db/l\nschema = s\n") << QString() << QString()
            << qint64(0) << "Zeile 1 in „Labor.pglog“ ist keine Angabe";
        QTest::newRow("bad limit")
            << QByteArray("uri = postgresql://db/l\nschema = s\nspool_limit = viel\n") << QString()
            << QString() << qint64(0) << "spool_limit";
        QTest::newRow("zero limit")
            << QByteArray("uri = postgresql://db/l\nschema = s\nspool_limit = 0\n") << QString()
            << QString() << qint64(0) << "spool_limit";
        // The byte 0xFF occurs nowhere in valid UTF-8.
        QTest::newRow("not UTF-8") << QByteArray("uri = postgresql://db/l\nschema = s\xff\n")
                                   << QString() << QString() << qint64(0) << "kein gültiger Text";
        // One long comment line without a uri: the size must be refused before the missing keys
        // are noticed, or the message would be another.
        QTest::newRow("a big file")
            << QByteArray(70000, '#') << QString() << QString() << qint64(0) << "zu groß";
    }
    void read()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, uri);
        QFETCH(QString, schema);
        QFETCH(qint64, limit);
        QFETCH(QString, error);
        const QString path = write(content);
        QVERIFY(!path.isEmpty());
        try {
            const pg::LogFile f = pg::readLogFile(path);
            QVERIFY2(error.isEmpty(), "accepted what should be refused");
            QCOMPARE(f.uri, uri);
            QCOMPARE(f.schema, schema);
            QCOMPARE(f.spoolLimit, limit);
            QCOMPARE(f.fileName(), QString("Labor.pglog"));
            QCOMPARE(f.spoolPath(), dir.filePath(".Labor.pglog.spool"));
        } catch (const dao::Error& e) {
            QVERIFY2(!error.isEmpty(), qPrintable(e.message()));
            QVERIFY2(e.message().contains(error), qPrintable(e.message()));
            QVERIFY2(!e.message().contains("Geheim99"), qPrintable(e.message()));
            // Nor the URI itself, which may hold what the user did not mean to show.
            const int at = content.indexOf("uri");
            // Without a uri line, at is -1 and the piece cut out here means nothing; the condition
            // below skips it.
            const QByteArray uriLine = content.mid(at, content.indexOf('\n', at) - at);
            // Cuts at the first equals sign: "uri = host=db dbname=l" gives "host=db dbname=l". In
            // the row without an equals sign, indexOf gives -1, so the cut starts at 0 and the
            // whole line is looked for.
            const QString given =
                QString::fromUtf8(uriLine.mid(uriLine.indexOf('=') + 1)).trimmed();
            if (at >= 0 && !given.isEmpty())
                QVERIFY2(!e.message().contains(given), qPrintable(e.message()));
        }
    }

    void missingFile()
    {
        try {
            pg::readLogFile(dir.filePath("fehlt.pglog"));
            // Without this the test would pass when nothing is thrown.
            QFAIL("a missing file was read");
        } catch (const dao::Error& e) {
            QVERIFY2(e.message().contains("fehlt.pglog") && e.message().contains("nicht gelesen"),
                     qPrintable(e.message()));
        }
    }

    // What pg-create writes is read back as it was meant.
    void writtenTextReadsBack_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::newRow("default") << pg::kDefaultSpoolLimit;
        QTest::newRow("MiB") << qint64(3) * 1024 * 1024;
        // 100001 is 97 * 1024 + 673, so it fits no whole KiB or MiB and shows whether the writer
        // rounds to a unit.
        QTest::newRow("odd bytes") << qint64(100001);
    }
    void writtenTextReadsBack()
    {
        QFETCH(qint64, limit);
        pg::LogFile f;
        f.uri = "postgresql://travik@db.example.org:5432/labor?sslmode=verify-full";
        f.schema = "bank_3";
        f.spoolLimit = limit;
        const pg::LogFile back = pg::readLogFile(write(pg::logFileText(f).toUtf8()));
        QCOMPARE(back.uri, f.uri);
        QCOMPARE(back.schema, f.schema);
        QCOMPARE(back.spoolLimit, limit);
    }

    void serverLogPaths()
    {
        QVERIFY(pg::isServerLogPath("/d/Labor.pglog"));
        // The extension must come last; having it somewhere in the name is not enough.
        QVERIFY(!pg::isServerLogPath("/d/Labor.pglog.bak"));
        QVERIFY(!pg::isServerLogPath("/d/Labor.mdb"));
    }

private:
    QTemporaryDir dir;
};

QTEST_GUILESS_MAIN(tst_PgLogFile)
#include "tst_pglogfile.moc"
