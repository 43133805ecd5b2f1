#include "db/frmCreate.h"

#include "platform/DialogFont.h"

#include "db/Dao.h"
#include "db/DbFileName.h"
#include "db/LogLayout.h"
#include "db/modFkt.h"
#include "platform/MessageSink.h"
#include "platform/Platform.h"
#include "ui_frmCreate.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longest channel name tab_Namen takes.
constexpr int kMaxChannelNameLength = LogLayout::textSize;

// The locale a log database is made with; SQLite stores UTF-8 whatever it says.
const QString kLocale = QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0");

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

bool pathTaken(const QString& path)
{
    struct stat st;
    return ::lstat(nativePath(path).constData(), &st) == 0;
}

// The database and the side files SQLite may have left next to it.
void removeWithSideFiles(const QString& path)
{
    for (const char* ending : {"", "-wal", "-shm", "-journal"})
        ::unlink(nativePath(path + QLatin1String(ending)).constData());
}

// Moves the finished file to its name, never replacing anything there.
// 0 on success, else errno (EEXIST when the name is taken).
int moveNoReplace(const QString& from, const QString& to)
{
    const QByteArray f = nativePath(from);
    const QByteArray t = nativePath(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // File systems without RENAME_NOREPLACE: link() never replaces either.
    if (::link(f.constData(), t.constData()) != 0)
        return errno;
    ::unlink(f.constData());
    return 0;
}

// Makes the new name itself durable, not only the file's contents.
void syncFolder(const QString& folder)
{
    const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// A hidden name in the same folder: the file list does not show it, and the
// move into place stays on one file system.
QString temporaryPath(const QString& folder)
{
    for (;;) {
        const QString path =
            folder + QStringLiteral("/.travik-neu-%1.tmp")
                         .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        if (!pathTaken(path) && !pathTaken(path + QLatin1String("-wal")) &&
            !pathTaken(path + QLatin1String("-shm")) &&
            !pathTaken(path + QLatin1String("-journal")))
            return path;
    }
}

QString existsMessage(const QString& fileName)
{
    return QStringLiteral("Eine Datenbank „%1“ gibt es bereits im Ordner Datenbanken. Bitte "
                          "einen anderen Namen wählen; die vorhandene Datei bleibt unverändert.")
        .arg(fileName);
}

} // namespace

frmCreate::frmCreate(Platform& platform, QWidget* mainWindow, QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::frmCreate>()), platform_(platform),
      mainWindow_(mainWindow)
{
    ui->setupUi(this);
    txtName = {ui->txtName_0, ui->txtName_1, ui->txtName_2, ui->txtName_3,
               ui->txtName_4, ui->txtName_5, ui->txtName_6};
    txtDBName = ui->txtDBName;
    btnCreate = ui->btnCreate;
    setFont(fittedDialogFont({ui->Label2, ui->Label3}));

    // Single fixed frame with a close box only; the client area keeps its designed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(ui->centralwidget->maximumSize().width(),
                 ui->centralwidget->maximumSize().height() + menuBar()->sizeHint().height());
    QPalette pal = ui->centralwidget->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::ToolTipBase));
    ui->centralwidget->setPalette(pal);
    ui->centralwidget->setAutoFillBackground(true);

    // Made anew for each use; closing it must never end the program.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false);
    txtDBName->setFocus();

    connect(btnCreate, &QPushButton::clicked, this, &frmCreate::btnCreate_Click);
}

frmCreate::~frmCreate() = default;

void frmCreate::closeEvent(QCloseEvent* event)
{
    Form_Unload();
    event->accept();
}

void frmCreate::Form_Unload()
{
    hide();
    if (mainWindow_)
        mainWindow_->show();
}

void frmCreate::btnCreate_Click()
{
    const QString fileName = txtDBName->text();
    sNewDBPath = platform_.dataFolder + QLatin1Char('/') + fileName;
    if (fileName.isEmpty())
        return;
    createDatabase(fileName);
}

bool frmCreate::createDatabase(const QString& fileName)
{
    MessageSink& messages = platform_.messages;
    const QString problem = dbFileNameProblem(fileName);
    if (!problem.isEmpty()) {
        messages.showMessage(problem);
        return false;
    }
    for (int k = 0; k < int(txtName.size()); ++k) {
        const QString name = txtName[k]->text();
        // Characters as the engine and SQLite count them, not UTF-16 units.
        const int length = int(name.toUcs4().size());
        if (length > kMaxChannelNameLength) {
            messages.showMessage(
                QStringLiteral("Der Name „%1“ im %2. Namensfeld hat %3 Zeichen; erlaubt sind "
                               "höchstens %4. Es wurde keine Datenbank erstellt.")
                    .arg(name, QString::number(k + 1), QString::number(length),
                         QString::number(kMaxChannelNameLength)));
            return false;
        }
    }
    const QString folder = platform_.dataFolder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        messages.showMessage(QStringLiteral("Der Ordner Datenbanken „%1“ fehlt. Es wurde keine "
                                            "Datenbank erstellt.")
                                 .arg(folder));
        return false;
    }
    if (pathTaken(sNewDBPath)) {
        messages.showMessage(existsMessage(fileName));
        return false;
    }

    dao::Workspace& ws = dao::DBEngine::Workspaces(0);
    const QString tmp = temporaryPath(folder);
    bool moved = false;
    dev_t builtDev = 0;
    ino_t builtIno = 0;
    try {
        {
            // The whole database is built under a hidden name, so that a failure
            // at any step leaves nothing under the typed one.
            dao::DatabasePtr db = ws.CreateDatabase(tmp, kLocale);
            LogLayout::defineTables(*db);
            db->Close();
            db = ws.OpenDatabase(tmp, false, false, QString());
            dao::RecordsetPtr rs = db->OpenRecordset(QLatin1String(LogLayout::tabNamen));
            for (QLineEdit* box : txtName) {
                rs->AddNew();
                rs->Fields(QLatin1String(LogLayout::namen)).setValue(box->text());
                rs->Update();
            }
            rs.reset();
            db->Close();
        }
        // Every record is in the main file once the last connection is closed;
        // a log left in a side file would be lost by the move.
        QFileInfo wal(tmp + QLatin1String("-wal"));
        if (wal.exists() && wal.size() > 0)
            throw dao::Error(QStringLiteral("Die neue Datenbank „%1“ konnte nicht vollständig "
                                            "geschrieben werden.")
                                 .arg(fileName));
        struct stat built;
        if (::lstat(nativePath(tmp).constData(), &built) != 0)
            throw dao::Error(
                QStringLiteral("Die neue Datenbank „%1“ ist verschwunden.").arg(fileName));
        const int err = moveNoReplace(tmp, sNewDBPath);
        if (err == EEXIST) {
            removeWithSideFiles(tmp);
            messages.showMessage(existsMessage(fileName));
            return false;
        }
        if (err != 0)
            throw dao::Error(QStringLiteral("Die Datei „%1“ kann nicht angelegt werden: %2")
                                 .arg(sNewDBPath, QString::fromLocal8Bit(std::strerror(err))));
        moved = true;
        builtDev = built.st_dev;
        builtIno = built.st_ino;
        removeWithSideFiles(tmp);
        syncFolder(folder);

        dao::DatabasePtr db = ws.OpenDatabase(sNewDBPath, false, false, QString());
        dao::RecordsetPtr rs = db->OpenRecordset(QLatin1String(LogLayout::tabNamen));
        modFkt::dbLog = db;
        modFkt::rsNamen = rs;
        return true;
    } catch (const std::exception& e) {
        const dao::Error* daoError = dynamic_cast<const dao::Error*>(&e);
        QString cause = daoError ? daoError->message() : QString::fromLocal8Bit(e.what());
        // The user knows the file by the name typed, not by the one it was built under.
        cause.replace(tmp, sNewDBPath);
        removeWithSideFiles(tmp);
        // Only the file made here goes, never one that took its place since.
        struct stat now;
        if (moved && ::lstat(nativePath(sNewDBPath).constData(), &now) == 0 &&
            now.st_dev == builtDev && now.st_ino == builtIno)
            removeWithSideFiles(sNewDBPath);
        messages.showMessage(
            QStringLiteral("Die Datenbank „%1“ wurde nicht erstellt: %2").arg(fileName, cause));
        return false;
    }
}
