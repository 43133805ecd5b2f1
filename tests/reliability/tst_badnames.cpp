// SPDX-License-Identifier: GPL-3.0-or-later
// Awkward and hostile names in the creation window: refused with a message or
// made inside Datenbanken; nothing outside that folder is touched.

#include "db/LogLoader.h"
#include "db/modFkt.h"
#include "main/frmCreate.h"
#include "support/LogFiles.h"
#include "support/MainFixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QLineEdit>
#include <QtTest>
#include <sys/stat.h>

namespace {

// "path size mtime-ns" of every entry under root, symlinks not followed.
QStringList listing(const QString& root)
{
    // The file mode follows in octal as a fourth field, so a changed type or permission shows up
    // as a different line too.
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        struct stat st;
        // lstat describes a link itself, so a dangling link is listed like any other entry; an
        // entry that cannot be read is skipped.
        if (::lstat(QFile::encodeName(p).constData(), &st) != 0)
            continue;
        // Each further arg() fills the lowest marker left, so a "%41" brought in by a path
        // outlasts the fills of %2, %3 and %4 unchanged.
        out << QStringLiteral("%1 %2 %3 %4")
                   .arg(QDir(root).relativeFilePath(p))
                   .arg(qint64(st.st_size))
                   .arg(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec)
                   .arg(st.st_mode, 0, 8);
    }
    // QDirIterator promises no order, and the lists are compared position by position.
    out.sort();
    return out;
}

// Entries outside the folder; its own entry changes with what is made in it.
QStringList outside(const QStringList& all)
{
    QStringList out;
    // The prefix with the slash drops what lies in the folder, the one with the blank drops the
    // folder's own line, as in "Datenbanken 4096 ...".
    for (const QString& line : all)
        if (!line.startsWith(QLatin1String("Datenbanken/")) &&
            !line.startsWith(QLatin1String("Datenbanken ")))
            out << line;
    return out;
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    // The destructor flushes and closes the file, so a listing taken afterwards sees its final
    // size and time.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// Every row gets a fresh fixture. The tree is listed, the name goes through the creation window,
// and a second listing shows what the click changed on disk.
class TestBadNames : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QStringLiteral("de_DE"))); }
    void createWithName_data();
    void createWithName();
};

void TestBadNames::createWithName_data()
{
    // "@" in a name stands for the absolute path of the folder holding Datenbanken.
    QTest::addColumn<QString>("name");
    // False expects exactly one message and an unchanged tree, true expects no message and one new
    // file.
    QTest::addColumn<bool>("created");

    auto refused = [](const char* row, const QString& name) {
        QTest::newRow(row) << name << false;
    };
    auto created = [](const char* row, const QString& name) { QTest::newRow(row) << name << true; };

    refused("separator", QStringLiteral("unter/datei"));
    refused("backslash", QStringLiteral("unter\\datei"));
    refused("dot dot", QStringLiteral(".."));
    refused("dot", QStringLiteral("."));
    refused("dot dot and a name", QStringLiteral("../draussen"));
    refused("deep dot dots", QStringLiteral("../../../../../../tmp/draussen"));
    refused("absolute path beside the folder", QStringLiteral("@/draussen"));
    refused("absolute path onto an existing file outside", QStringLiteral("@/vorhanden"));
    // Refused although it would land in the right folder: a name may not carry a path at all.
    refused("absolute path into the folder", QStringLiteral("@/Datenbanken/innen"));
    refused("trailing separator", QStringLiteral("ordner/"));
    refused("line break", QStringLiteral("zwei\nZeilen"));
    refused("carriage return", QStringLiteral("zeile\r"));
    refused("tab", QStringLiteral("mit\tTab"));
    // QString keeps its own length, so the NUL sits inside a text of 5 + 1 + 6 = 12 characters
    // instead of ending it.
    refused("NUL inside", QStringLiteral("vorne") + QChar(0) + QStringLiteral("hinten"));
    refused("escape sequence", QStringLiteral("\x1b[31mrot"));
    refused("DEL", QStringLiteral("ab") + QChar(0x7f));
    refused("C1 control", QStringLiteral("ab") + QChar(0x85));
    refused("256 ASCII bytes", QString(256, QLatin1Char('x')));
    // "-journal" adds 8 bytes: 248 + 8 = 256 is over the usual limit of 255 for a file name, while
    // 247 + 8 = 255 just fits.
    refused("248 bytes: no room for -journal", QString(248, QLatin1Char('x')));
    refused("4000 bytes", QString(4000, QLatin1Char('y')));
    // The limit counts bytes, not characters: this letter takes two bytes in UTF-8.
    refused("150 umlauts, 300 bytes", QString(150, QChar(0xe4)));
    // Half of a surrogate pair has no valid UTF-8 form.
    refused("lone surrogate", QStringLiteral("ab") + QChar(0xd800));
    refused("hidden name", QStringLiteral(".versteckt"));
    // SQLite gives these endings to its own side files: "messung-wal" would be the write-ahead log
    // of a database "messung".
    refused("ending -wal", QStringLiteral("messung-wal"));
    refused("ending -shm", QStringLiteral("messung-shm"));
    refused("ending -journal", QStringLiteral("messung-journal"));
    refused("existing database", QStringLiteral("vorhanden"));
    refused("existing folder", QStringLiteral("ordner"));
    refused("existing symlink to a file outside", QStringLiteral("verweis"));
    // A check that follows links finds nothing here, yet creating through the link would make a
    // file outside the folder.
    refused("dangling symlink", QStringLiteral("ins-leere"));

    created("247 ASCII bytes, the longest", QString(247, QLatin1Char('z')));
    created("umlauts and sharp s", QStringLiteral("Größe äöü ß"));
    created("CJK letters", QStringLiteral("測定記録"));
    created("emoji", QStringLiteral("Messung \U0001F321"));
    created("trailing blanks", QStringLiteral("leerzeichen  "));
    created("leading blank", QStringLiteral(" vorne"));
    created("only blanks", QStringLiteral("   "));
    created("shell characters", QStringLiteral("$(rm -rf ~);*?|&<>\"'"));
    // Read as an SQLite URI, "?" would start the parameters and "%41" would turn into "A"; the
    // file must bear the name as typed.
    created("URI characters", QStringLiteral("lauf #3?mode=ro&x=%41"));
    created("dots inside", QStringLiteral("a..b"));
    created("ending -wal plus a letter", QStringLiteral("messung-walz"));
}

void TestBadNames::createWithName()
{
    QFETCH(QString, name);
    QFETCH(bool, created);

    MainFixture f;
    QVERIFY(f.dir.isValid());
    const QString parent = f.dir.path();
    name.replace(QLatin1Char('@'), parent);
    // Things a bad name could reach: a file beside the folder, one inside it,
    // a folder inside it, links pointing out of it.
    writeAll(parent + QStringLiteral("/vorhanden"), "draussen\n");
    QVERIFY(QDir().mkpath(parent + QStringLiteral("/nachbar")));
    writeAll(parent + QStringLiteral("/nachbar/datei"), "nachbar\n");
    logfiles::makeLogDatabase(f.dataFolder + QStringLiteral("/vorhanden"));
    QVERIFY(QDir().mkpath(f.dataFolder + QStringLiteral("/ordner")));
    QVERIFY(QFile::link(parent + QStringLiteral("/vorhanden"),
                        f.dataFolder + QStringLiteral("/verweis")));
    QVERIFY(QFile::link(parent + QStringLiteral("/nichts"),
                        f.dataFolder + QStringLiteral("/ins-leere")));

    const QStringList before = listing(parent);
    // Four entries inside the folder and three beside it, plus the folder itself; an empty listing
    // would let the comparisons below pass without testing anything.
    QVERIFY(before.size() >= 7);

    auto* window = new frmCreate(*f.platform, f.fkt, nullptr);
    window->txtDBName->setText(name);
    // If the field altered the text, the row would test another name than it claims.
    QCOMPARE(window->txtDBName->text(), name);
    window->btnCreate_Click();
    const QStringList messages = f.sink.messages;
    delete window;

    const QStringList after = listing(parent);
    QCOMPARE(outside(after), outside(before));
    QStringList added;
    // Lines carry size, time and mode, so an existing entry that was rewritten counts as added
    // too.
    for (const QString& line : after)
        if (!before.contains(line))
            added << line;
    // The new database stays open for the main window, with SQLite's index beside it.
    const QString prefix = QStringLiteral("Datenbanken/") + name;
    // The blank after each ending closes the file name, so only the exact side files of this name
    // are dropped.
    added.erase(std::remove_if(added.begin(), added.end(),
                               [&](const QString& l) {
                                   return l.startsWith(QLatin1String("Datenbanken ")) ||
                                          l.startsWith(prefix + QLatin1String("-wal ")) ||
                                          l.startsWith(prefix + QLatin1String("-shm "));
                               }),
                added.end());
    if (!created) {
        QCOMPARE(messages.size(), 1);
        QVERIFY(!messages[0].isEmpty());
        QVERIFY2(added.isEmpty(), qPrintable(added.join('\n')));
        // Stricter than the check above: the folder's own line is compared too, and its time
        // changes even if a file was made and removed again.
        QCOMPARE(after, before);
        return;
    }
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    // Exactly the new database inside the folder, and nothing left of its making.
    const QString path = f.dataFolder + QLatin1Char('/') + name;
    QVERIFY(QFileInfo(path).isFile());
    QVERIFY2(added.size() == 1, qPrintable(added.join(QLatin1Char('\n'))));
    // The blank ends the name, so a longer one that merely begins with it does not pass.
    QVERIFY2(added[0].startsWith(QStringLiteral("Datenbanken/") + name + QLatin1Char(' ')),
             qPrintable(added[0]));
    // Lets go of the database that creation left open before it is loaded again from disk.
    f.fkt.releaseAll();
    const LogLoadResult loaded = loadLogDatabase(f.fkt, path);
    QCOMPARE(loaded.names.size(), 7);
    QCOMPARE(logfiles::query(path, QStringLiteral("PRAGMA integrity_check")),
             (QList<QVariantList>{{QStringLiteral("ok")}}));
}

// The test drives widgets, which need the full application object this macro sets up.
QTEST_MAIN(TestBadNames)
#include "tst_badnames.moc"
