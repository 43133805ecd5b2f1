// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/mod8055.h"
#include "db/Dao.h"
#include "db/modFkt.h"
#include "main/frmCreate.h"
#include "main/frmMain.h"
#include "platform/MessageSink.h"
#include "platform/Platform.h"
#include "platform/VirtualScheduler.h"
#include "support/FakeBoard.h"
#include "ui_frmMain.h"
#include "widgets/FileList.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// What a folder holds: names with their sizes and contents' checksums.
QStringList folderState(const QString& folder)
{
    // One "name size checksum" string per entry, sorted by name, so lists taken before and after
    // an action are equal when nothing was added, removed or rewritten. QDir::System is needed
    // because Qt lists dangling symlinks only with it.
    QStringList out;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : entries) {
        QByteArray sum;
        // Folders and dangling links keep an empty checksum and are compared by name and size
        // alone.
        if (fi.isFile()) {
            QFile f(fi.filePath());
            if (f.open(QIODevice::ReadOnly))
                sum = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex();
        }
        out << QStringLiteral("%1 %2 %3")
                   .arg(fi.fileName())
                   .arg(fi.size())
                   .arg(QString::fromLatin1(sum));
    }
    return out;
}

// The layout as the sqlite3 library itself reads it, not through our engine.
struct RawLayout
{
    QStringList tables;              // user tables in the order of creation
    QMap<QString, QStringList> cols; // "name type" per table, in order
    QStringList namen;               // tab_Namen.Namen by PS_Namen
    QMap<QString, int> rows;         // row count per table
    bool ok = false;
};

// ok ends up true only if the file opened and each query ran to its end. A file without tab_Namen
// can still be ok, with namen left empty.
RawLayout readRaw(const QString& path)
{
    RawLayout r;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        // sqlite3 can allocate a handle even when the open fails, so it is closed here too.
        sqlite3_close(db);
        return r;
    }
    // Runs one query and calls row for each result row. It returns false when the statement does
    // not compile or when stepping stops on anything but SQLITE_DONE, so an error halfway is not
    // taken for a short result.
    auto each = [db](const QString& sql, const std::function<void(sqlite3_stmt*)>& row) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            return false;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            row(st);
        sqlite3_finalize(st);
        return rc == SQLITE_DONE;
    };
    auto text = [](sqlite3_stmt* st, int i) {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
    };
    // The escaped underscore is literal, as LIKE would otherwise take it for any single character.
    // The filter drops sqlite3's own tables, such as sqlite_sequence.
    r.ok = each(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT "
                               "LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid"),
                [&](sqlite3_stmt* st) { r.tables << text(st, 0); });
    for (const QString& t : std::as_const(r.tables)) {
        r.ok =
            r.ok && each(QStringLiteral("PRAGMA table_info(\"%1\")").arg(t), [&](sqlite3_stmt* st) {
                // Fields 1 and 2 of table_info are the column's name and declared type, which
                // gives entries like "Wert SMALLINT".
                r.cols[t] << text(st, 1) + QLatin1Char(' ') + text(st, 2);
            });
        r.ok = r.ok && each(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(t),
                            [&](sqlite3_stmt* st) { r.rows[t] = sqlite3_column_int(st, 0); });
    }
    if (r.tables.contains(QLatin1String("tab_Namen")))
        r.ok = r.ok && each(QStringLiteral("SELECT Namen FROM tab_Namen ORDER BY PS_Namen"),
                            [&](sqlite3_stmt* st) {
                                // NULL gets a marker of its own, so that a missing name and an
                                // empty one stay apart; the emptied name box case depends on it.
                                r.namen << (sqlite3_column_type(st, 0) == SQLITE_NULL
                                                ? QStringLiteral("<NULL>")
                                                : text(st, 0));
                            });
    sqlite3_close(db);
    return r;
}

// Index k belongs to box txtName[k], and also to the row at place k in tab_Namen.
const QStringList kDefaults{"Analog1",  "Analog2",  "Digital1", "Digital2",
                            "Digital3", "Digital4", "Digital5"};

} // namespace

// Each test works the creation window as a user would, by text boxes and a button click, and then
// checks three things: the messages in sink_, the folder on disk, and the new file as read by
// readRaw. init() builds a fresh folder, clock and window before each test. Only fkt and sink_
// live through the whole run, so init() has to empty them.
class TstCreate : public QObject
{
    Q_OBJECT
    modFkt fkt; // the database objects these tests share

private:
    // Parent of the database folder. Tests compare its contents as well, to notice a file that
    // landed outside folder_.
    std::unique_ptr<QTemporaryDir> root_;
    QString folder_;
    std::unique_ptr<VirtualScheduler> sched_;
    ListMessageSink sink_;
    std::unique_ptr<Platform> platform_;
    std::unique_ptr<QWidget> mainWindow_;
    std::unique_ptr<frmCreate> form_;

    frmCreate& form() { return *form_; }
    QString dbPath(const QString& name) const { return folder_ + QLatin1Char('/') + name; }
    // The click is delivered before mouseClick returns, so a test can check messages and files
    // right afterwards.
    void create(const QString& name)
    {
        form().txtDBName->setText(name);
        QTest::mouseClick(form().btnCreate, Qt::LeftButton);
    }

private slots:
    void init()
    {
        root_ = std::make_unique<QTemporaryDir>();
        QVERIFY(root_->isValid());
        folder_ = root_->filePath(QStringLiteral("Datenbanken"));
        QVERIFY(QDir().mkdir(folder_));
        sched_ = std::make_unique<VirtualScheduler>(QDateTime(QDate(2024, 3, 1), QTime(12, 0)));
        sink_.messages.clear();
        // One virtual scheduler serves as the first two members, so a test moves time itself with
        // advance().
        platform_.reset(new Platform{*sched_, *sched_, sink_, folder_});
        mainWindow_ = std::make_unique<QWidget>();
        form_ = std::make_unique<frmCreate>(*platform_, fkt, mainWindow_.get());
        form_->show();
        // fkt outlives the single test, and a database left in it would spoil the checks that
        // expect dbLog to be empty.
        fkt.rsNamen.reset();
        fkt.dbLog.reset();
    }

    // The order matters: first the recordset, then its database, then the window, then the main
    // window it was given, and last the folder. That way the shared handles are gone before the
    // directory is deleted.
    void cleanup()
    {
        fkt.rsNamen.reset();
        fkt.dbLog.reset();
        form_.reset();
        mainWindow_.reset();
        root_.reset();
    }

    void windowAsDesigned()
    {
        QCOMPARE(form().windowTitle(), QStringLiteral("Datenbak Erstellung"));
        // The design is in twips, 15 to a pixel: 2955 / 15 by 5445 / 15 is 197 by 363 pixels.
        QCOMPARE(form().centralWidget()->size(), QSize(2955 / 15, 5445 / 15));
        // Equal minimum and maximum sizes mean the window cannot be resized.
        QCOMPARE(form().minimumSize(), form().maximumSize());
        QVERIFY(!(form().windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(form().windowFlags() & Qt::WindowMinimizeButtonHint));
        const QList<QAction*> titles = form().menuBar()->actions();
        QCOMPARE(titles.size(), 1);
        QCOMPARE(titles[0]->text(), QStringLiteral("Datei"));
        QVERIFY(titles[0]->menu() && titles[0]->menu()->actions().isEmpty());
        for (int k = 0; k < 7; ++k)
            QCOMPARE(form().txtName[k]->text(), kDefaults[k]);
        QVERIFY(form().txtDBName->text().isEmpty());
        QCOMPARE(form().btnCreate->text(), QStringLiteral("Erstellen"));

        // Left, top, width, height in twips.
        const QList<std::pair<const char*, QRect>> placed{
            {"Label2", {120, 120, 2655, 975}},     {"txtName_0", {120, 1200, 2655, 285}},
            {"txtName_1", {120, 1560, 2655, 285}}, {"txtName_2", {120, 2040, 2655, 285}},
            {"txtName_3", {120, 2400, 2655, 285}}, {"txtName_4", {120, 2760, 2655, 285}},
            {"txtName_5", {120, 3120, 2655, 285}}, {"txtName_6", {120, 3480, 2655, 285}},
            {"Label3", {120, 4200, 1815, 255}},    {"txtDBName", {120, 4440, 2655, 285}},
            {"btnCreate", {120, 4800, 1935, 495}}};
        // The controls are found by object name. For example txtName_1 at {120, 1560, 2655, 285}
        // twips must sit at x 8, y 104, with a width of 177 and a height of 19 pixels.
        for (const auto& [name, twips] : placed) {
            QWidget* w = form().findChild<QWidget*>(QLatin1String(name));
            QVERIFY2(w, name);
            QCOMPARE(w->geometry(), QRect(twips.x() / 15, twips.y() / 15, twips.width() / 15,
                                          twips.height() / 15));
        }

        // Focus starts in the file name box; Tab runs txtDBName, btnCreate, txtName(0..6).
        QApplication::setActiveWindow(&form());
        // focusWidget() is null while no window of the application is active, so the Tab walk has
        // to wait for this.
        QVERIFY(QTest::qWaitForWindowActive(&form()));
        QList<QWidget*> chain{form().txtDBName, form().btnCreate};
        for (QLineEdit* box : form().txtName)
            chain << box;
        // The first box closes the ring: Tab from the last name box must lead back to it. That
        // makes ten stops, the two controls, seven name boxes and the start again.
        chain << form().txtDBName;
        for (QWidget* expected : std::as_const(chain)) {
            QCOMPARE(QApplication::focusWidget(), expected);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
    }

    void createsLayout_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QStringList>("names");
        // Opened through the main window's menu, with the board polling, not made directly.
        QTest::addColumn<bool>("viaMenu");
        QTest::newRow("defaults") << "Messung 1" << kDefaults << false;
        QTest::newRow("through the main window's menu") << "Versuch1" << kDefaults << true;
        QStringList emptied = kDefaults;
        // Must arrive in the table as an empty string in its own row, neither skipped nor stored
        // as NULL.
        emptied[3] = QString();
        QTest::newRow("emptied name box") << "leer" << emptied << false;
        QStringList odd = kDefaults;
        // 30 characters is the longest name accepted; channelNameRefused covers 31.
        odd[0] = QString(30, QLatin1Char('x'));
        odd[1] = QStringLiteral("Türöffner “Süd” ß");
        odd[6] = QStringLiteral(" mit Leerzeichen ");
        // 30 characters outside the BMP: 60 UTF-16 units, still 30 characters.
        odd[2] = QString::fromUcs4(std::u32string(30, U'\U0001F600').c_str(), 30);
        QTest::newRow("30 characters, umlauts, spaces") << "Größenmessung äöü" << odd << false;
        // 30 characters in 59 UTF-16 units.
        QStringList a29 = kDefaults;
        // The leading letter shifts the surrogate pairs to odd offsets. Cutting at 30 UTF-16 units
        // would split a pair here, whereas in a string of pairs alone the cut would fall between
        // two of them.
        a29[5] =
            QLatin1Char('a') + QString::fromUcs4(std::u32string(29, U'\U0001F600').c_str(), 29);
        QTest::newRow("a and 29 characters outside the BMP") << "emoji" << a29 << false;
        // The characters #, ? and % have a meaning in SQLite URI file names and must be taken
        // literally here. The ".db" is simply part of the typed name; for the other rows no ending
        // is added.
        QTest::newRow("awkward characters") << "run #3 what? 100% ok.db" << kDefaults << false;
        // The longest name accepted: 247 bytes plus 8 for "-journal" make 255, the usual limit for
        // one file name on Linux.
        QTest::newRow("247 bytes") << QString(247, QLatin1Char('n')) << kDefaults << false;
    }
    void createsLayout()
    {
        QFETCH(QString, fileName);
        QFETCH(QStringList, names);
        QFETCH(bool, viaMenu);
        FakeBoard* fake = nullptr;
        // The board owns the driver its factory makes; fake only remembers it, so the test can
        // count reads later. It stays null until the board asks for a driver.
        mod8055 board([&fake]() -> std::unique_ptr<board::BoardDriver> {
            auto b = std::make_unique<FakeBoard>();
            fake = b.get();
            return b;
        });
        std::unique_ptr<frmMain> main;
        QWidget* hidden = mainWindow_.get();
        if (viaMenu) {
            form_.reset();
            main = std::make_unique<frmMain>(*platform_, board, fkt);
            main->show();
            main->lblCon_Click(0);
            main->ui()->mnuDBCreate->trigger();
            // The menu action hands back no pointer, so the window is looked up among the
            // top-level widgets. form_ then takes it over, after the one from init() was dropped
            // above, so only one can be found.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* made = qobject_cast<frmCreate*>(w))
                    form_.reset(made);
            QVERIFY(form_);
            hidden = main.get();
        } else {
            mainWindow_->hide();
        }
        // Whatever the window closes with, the test ends it, before the main window.
        auto endForm = qScopeGuard([this] { form_.reset(); });
        for (int k = 0; k < 7; ++k)
            form().txtName[k]->setText(names[k]);

        create(fileName);

        QVERIFY2(sink_.messages.isEmpty(), qPrintable(sink_.messages.join('\n')));
        const QString path = dbPath(fileName);
        QCOMPARE(form().sNewDBPath, path);
        // Only the new file (and the side files of its open connection) appear.
        QStringList files = QDir(folder_).entryList(QDir::Files | QDir::Hidden);
        files.removeAll(fileName + QLatin1String("-wal"));
        files.removeAll(fileName + QLatin1String("-shm"));
        QCOMPARE(files, QStringList{fileName});
        // The parent still holds nothing but the database folder.
        QCOMPARE(QDir(root_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"Datenbanken"});

        const RawLayout raw = readRaw(path);
        QVERIFY(raw.ok);
        QCOMPARE(raw.tables, (QStringList{"tab_Analog", "tab_Digital", "tab_Namen"}));
        QCOMPARE(raw.cols["tab_Analog"],
                 (QStringList{"PS_Analog INTEGER", "Ereignis VARCHAR(30)", "Wert SMALLINT",
                              "Zeit DATETIME", "Messreihe SMALLINT"}));
        QCOMPARE(raw.cols["tab_Digital"], (QStringList{"PS_Digital INTEGER", "Ereignis VARCHAR(30)",
                                                       "Zeit DATETIME", "Messreihe SMALLINT"}));
        QCOMPARE(raw.cols["tab_Namen"], (QStringList{"PS_Namen INTEGER", "Namen VARCHAR(30)"}));
        QCOMPARE(raw.rows["tab_Analog"], 0);
        QCOMPARE(raw.rows["tab_Digital"], 0);
        // Read in key order, so this also proves that the boxes were written from first to last,
        // with no name shortened or changed.
        QCOMPARE(raw.namen, names);

        // The shared objects stay on the new database; the window stays as it was.
        QVERIFY(fkt.dbLog);
        QCOMPARE(fkt.dbLog->Name(), path);
        QVERIFY(fkt.rsNamen);
        QCOMPARE(fkt.rsNamen->RecordCount(), 7L);
        QVERIFY(form().isVisible());
        QVERIFY(!hidden->isVisible());
        QCOMPARE(form().txtDBName->text(), fileName);
        for (int k = 0; k < 7; ++k)
            QCOMPARE(form().txtName[k]->text(), names[k]);

        if (viaMenu) {
            // Hidden, the main window polls on; its file list is not read again.
            QVERIFY(fake);
            const int reads = fake->digitalReads;
            sched_->advance(1000);
            // 20 reads in 1000 ms of virtual time, one every 50 ms.
            QCOMPARE(fake->digitalReads, reads + 20);
            FileList* list = main->ui()->flOrt;
            // Reads the widget anew on each call, so the same check serves before and after the
            // list is refreshed.
            auto listed = [list] {
                QStringList out;
                for (int i = 0; i < list->count(); ++i)
                    out << list->name(i);
                return out;
            };
            QVERIFY(!listed().contains(fileName));
            main->Command1_Click();
            QCOMPARE(listed().count(fileName), 1);
            // Closing the creation window shows the main window again.
            QVERIFY(form().close());
            QVERIFY(main->isVisible());
        }
    }

    // An empty name is passed over without a message, unlike the names in refusedNames, which give
    // exactly one.
    void emptyNameDoesNothing()
    {
        const QStringList before = folderState(folder_);
        create(QString());
        QVERIFY(sink_.messages.isEmpty());
        QCOMPARE(folderState(folder_), before);
        QVERIFY(!fkt.dbLog);
        QVERIFY(form().isVisible());
    }

    void refusedNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("reason"); // a word the message must hold
        QTest::newRow("slash") << "a/b"
                               << "Schrägstrich";
        QTest::newRow("backslash") << "a\\b"
                                   << "Schrägstrich";
        QTest::newRow("parent folder") << "../draussen"
                                       << "Schrägstrich";
        QTest::newRow("dot dot") << ".."
                                 << "Ordner";
        QTest::newRow("dot") << "."
                             << "Ordner";
        // The placeholder is filled in by the test itself, because Qt Test runs the data function
        // before init() has made the folder for the row.
        QTest::newRow("absolute path") << "@ROOT@/draussen"
                                       << "Schrägstrich";
        QTest::newRow("trailing slash") << "neu/"
                                        << "Schrägstrich";
        QTest::newRow("newline") << "a\nb"
                                 << "Steuerzeichen";
        QTest::newRow("tab") << "a\tb"
                             << "Steuerzeichen";
        // Put together from parts, since a plain C string would end at the NUL and test only "a".
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b")
                             << "Steuerzeichen";
        QTest::newRow("DEL") << "a\x7f"
                             << "Steuerzeichen";
        QTest::newRow("C1 control") << QStringLiteral("a") + QChar(0x85) << "Steuerzeichen";
        // The side files need 8 bytes more than the name itself.
        QTest::newRow("248 bytes") << QString(248, QLatin1Char('n')) << "zu lang";
        // The limit counts bytes, not characters: each ä takes two in UTF-8, so 124 of them reach
        // 248.
        QTest::newRow("124 umlauts are 248 bytes") << QString(124, QChar(0xe4)) << "zu lang";
        QTest::newRow("256 bytes") << QString(256, QLatin1Char('n')) << "zu lang";
        QTest::newRow("hidden") << ".versteckt"
                                << "Punkt";
        // The test puts a file named x into the folder. This name and the two below would be side
        // files of that database, which SQLite would look at when opening it.
        QTest::newRow("side file ending -wal") << "x-wal"
                                               << "Begleitdateien";
        QTest::newRow("side file ending -journal") << "x-journal"
                                                   << "Begleitdateien";
        QTest::newRow("side file ending -shm") << "x-shm"
                                               << "Begleitdateien";
        // A lone surrogate has no valid UTF-8 form, so the name cannot be written to disk as
        // typed.
        QTest::newRow("half a surrogate pair")
            << QStringLiteral("Lauf") + QChar(0xd83d) << "ungültige Zeichen";
    }
    void refusedNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, reason);
        fileName.replace(QLatin1String("@ROOT@"), root_->path());
        // A database the click must not touch either.
        QFile other(dbPath(QStringLiteral("x")));
        QVERIFY(other.open(QIODevice::WriteOnly) && other.write("kostbar") == 7);
        other.close();
        const QStringList before = folderState(folder_);
        // "../draussen" and the absolute path would show up here and not in folder_.
        const QStringList parentBefore = folderState(root_->path());

        create(fileName);

        QCOMPARE(sink_.messages.size(), 1);
        QVERIFY2(sink_.messages[0].contains(reason), qPrintable(sink_.messages[0]));
        QCOMPARE(folderState(folder_), before);
        QCOMPARE(folderState(root_->path()), parentBefore);
        QVERIFY(!fkt.dbLog);
        QVERIFY(form().isVisible());
    }

    void existingNameUntouched_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file") << "file";
        QTest::newRow("folder") << "folder";
        QTest::newRow("dangling symlink") << "symlink";
    }
    void existingNameUntouched()
    {
        QFETCH(QString, kind);
        const QString path = dbPath(QStringLiteral("da"));
        if (kind == QLatin1String("file")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("Messwerte von gestern") > 0);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(path));
        } else {
            // The link's target does not exist, so a check that follows links calls the name free.
            // Creating through the link would make "ziel" in the parent folder, which the second
            // comparison would notice.
            QVERIFY(QFile::link(root_->filePath(QStringLiteral("ziel")), path));
        }
        const QStringList before = folderState(folder_);
        const QStringList parentBefore = folderState(root_->path());

        create(QStringLiteral("da"));

        QCOMPARE(sink_.messages.size(), 1);
        QVERIFY2(sink_.messages[0].contains(QLatin1String("bereits")),
                 qPrintable(sink_.messages[0]));
        QCOMPARE(folderState(folder_), before);
        QCOMPARE(folderState(root_->path()), parentBefore);
    }

    void secondClickKeepsFirstDatabase()
    {
        create(QStringLiteral("zweimal"));
        QVERIFY(sink_.messages.isEmpty());
        // Lets go of the first database, so that the side files of an open connection do not blur
        // the folder comparison.
        fkt.rsNamen.reset();
        fkt.dbLog.reset();
        const QStringList before = folderState(folder_);
        // A changed name makes a second write visible: the file must still hold the default names
        // at the end.
        form().txtName[0]->setText(QStringLiteral("anders"));

        QTest::mouseClick(form().btnCreate, Qt::LeftButton);

        QCOMPARE(sink_.messages.size(), 1);
        QCOMPARE(folderState(folder_), before);
        QCOMPARE(readRaw(dbPath(QStringLiteral("zweimal"))).namen, kDefaults);
    }

    void channelNameRefused_data()
    {
        QTest::addColumn<int>("box");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason"); // a word the message must hold
        // One character in two UTF-16 units: at(0) is the high surrogate, at(1) the low one.
        const QString emoji = QString::fromUcs4(U"\U0001F600", 1);
        QTest::newRow("first box, 31 characters") << 0 << QString(31, QLatin1Char('a')) << "30";
        QTest::newRow("last box, 31 umlauts") << 6 << QString(31, QChar(0xfc)) << "30";
        // 8 characters four times are 32, over the limit. The message has to show the name
        // literally, which fails if its %1 to %4 are filled in as placeholders.
        QTest::newRow("placeholders in the name")
            << 2 << QStringLiteral("%1%2%3%4").repeated(4) << "30";
        // 31 characters in 62 UTF-16 units, one character above the longest name that
        // createsLayout accepts.
        QTest::newRow("31 characters outside the BMP") << 3 << emoji.repeated(31) << "30";
        // Half a pair is no character and never reaches the file.
        QTest::newRow("a lone high surrogate")
            << 4 << QStringLiteral("Tür") + emoji.at(0) << "ungültiges Zeichen";
        QTest::newRow("a lone low surrogate")
            << 1 << emoji.at(1) + QStringLiteral("Tür") << "ungültiges Zeichen";
    }
    void channelNameRefused()
    {
        QFETCH(int, box);
        QFETCH(QString, name);
        QFETCH(QString, reason);
        form().txtName[box]->setText(name);
        const QStringList before = folderState(folder_);

        create(QStringLiteral("neu"));

        QCOMPARE(sink_.messages.size(), 1);
        QVERIFY2(sink_.messages[0].contains(reason), qPrintable(sink_.messages[0]));
        // The name as shown: half a pair as U+FFFD.
        QVERIFY2(sink_.messages[0].contains(QString::fromUtf8(name.toUtf8())),
                 qPrintable(sink_.messages[0]));
        QCOMPARE(folderState(folder_), before);
        QVERIFY(!fkt.dbLog);
    }

    // A file size limit makes the engine's writes fail.
    void failureMidwayLeavesNothing_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("nothing can be written") << 0;
        // 4096 bytes is SQLite's default page size.
        QTest::newRow("one page") << 4096;
        // 30 * 1024 is 30720 bytes, while SQLite sizes the WAL index in steps of 32768. Smaller
        // writes succeed, so the failure comes later than in the rows above.
        QTest::newRow("just below the size of a WAL index") << 30 * 1024;
    }
    void failureMidwayLeavesNothing()
    {
        QFETCH(int, limit);
        const QStringList before = folderState(folder_);
        struct rlimit old;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error that the engine can report.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Only the soft limit is lowered; an unprivileged process could not raise the hard limit
        // again.
        small.rlim_cur = rlim_t(limit);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);

        create(QStringLiteral("halb"));

        // Put back before the first check, because a failing QCOMPARE leaves the function at once
        // and the limit would then hit the tests that follow.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        QCOMPARE(sink_.messages.size(), 1);
        QCOMPARE(folderState(folder_), before);
        QVERIFY(!fkt.dbLog);

        // The same click works once the disk takes the writes again.
        sink_.messages.clear();
        // The window still holds the name typed before, so nothing needs to be entered again.
        QTest::mouseClick(form().btnCreate, Qt::LeftButton);
        QVERIFY2(sink_.messages.isEmpty(), qPrintable(sink_.messages.join('\n')));
        QCOMPARE(readRaw(dbPath(QStringLiteral("halb"))).namen, kDefaults);
    }

    // Another program takes the name while the database is being built: the
    // finished file must not replace it, and nothing of ours stays behind.
    void nameTakenDuringBuild()
    {
        const QString path = dbPath(QStringLiteral("halb"));
        std::atomic<bool> stop{false};
        std::atomic<int> outcome{0}; // 1 took the name before the move, 2 too late
        // A hidden file in the folder is the sign that the build has begun; the thread then grabs
        // the final name. O_EXCL makes that fail if the finished database is already there. The
        // loop spins without a pause, as the time between the two is short.
        std::thread rival([&] {
            while (!stop) {
                const QStringList hidden =
                    QDir(folder_).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
                if (hidden.isEmpty())
                    continue;
                const int fd =
                    ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd >= 0) {
                    // 3 stands for a name taken with an incomplete write, which fails the
                    // comparison with 1 further down.
                    outcome = ::write(fd, "fremd", 5) == 5 ? 1 : 3;
                    ::close(fd);
                } else {
                    outcome = 2;
                }
                return;
            }
        });
        create(QStringLiteral("halb"));
        // Ends the loop if no hidden file was ever seen; outcome is then still 0 and the test
        // fails. No check may stand between the start of the thread and join(), since leaving the
        // function with a joinable std::thread terminates the program.
        stop = true;
        rival.join();
        // Losing the race says nothing about the window, so the test is skipped and not failed.
        if (outcome == 2)
            QSKIP("the rival was too slow to take the name before the move");
        QCOMPARE(outcome.load(), 1);

        QCOMPARE(sink_.messages.size(), 1);
        QVERIFY2(sink_.messages[0].contains(QLatin1String("bereits")),
                 qPrintable(sink_.messages[0]));
        // Only the rival's file is left, and the hidden one from the build is gone.
        QCOMPARE(QDir(folder_).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"halb"});
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("fremd"));
        QVERIFY(!fkt.dbLog);
    }

    void closeShowsMainWindowAndEnds()
    {
        mainWindow_->hide();
        // The window may delete itself on closing, so the unique_ptr gives it up to avoid a second
        // delete. The QPointer turns null once the window is gone.
        QPointer<frmCreate> w = form_.release();
        w->txtDBName->setText(QStringLiteral("getippt"));
        QVERIFY(w->close());
        QVERIFY(mainWindow_->isVisible());
        // Both ways are allowed at this point: deleted at once, or hidden and waiting for
        // deletion.
        QVERIFY(w.isNull() || !w->isVisible());
        // Deferred deletions wait for an event loop, and none is running here, so they are carried
        // out by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(w.isNull());

        // The next use starts with the initial texts.
        form_ = std::make_unique<frmCreate>(*platform_, fkt, mainWindow_.get());
        QVERIFY(form().txtDBName->text().isEmpty());
        QCOMPARE(form().txtName[0]->text(), kDefaults[0]);
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file after it holds the
// meta-object code of the class, as that is declared in a .cpp file.
QTEST_MAIN(TstCreate)
#include "tst_create.moc"
