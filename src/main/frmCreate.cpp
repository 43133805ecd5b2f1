// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/frmCreate.h"

#include "db/LogCreation.h"
#include "db/modFkt.h"
#include "platform/MessageSink.h"
#include "platform/Platform.h"
#include "ui_frmCreate.h"
#include "widgets/DialogFont.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

// Collects a file name and seven channel names and makes a new log database from them. A click
// hands them to createLogDatabase(); on success the results replace dbLog and rsNamen in the
// shared modFkt, on failure those stay as they were. The window stays open after a click. Closing
// it goes through Form_Unload(), which brings the main window back before Qt deletes this one.
frmCreate::frmCreate(Platform& platform, modFkt& fkt, QWidget* mainWindow, QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::frmCreate>()), platform_(platform), fkt_(fkt),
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
    // The form's maximum size carries the designed client area; the menu bar's height is added so
    // that it takes nothing away from it.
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
    // Without a main window, closing just hides and deletes this one.
    if (mainWindow_)
        mainWindow_->show();
}

void frmCreate::btnCreate_Click()
{
    const QString fileName = txtDBName->text();
    sNewDBPath = platform_.dataFolder + QLatin1Char('/') + fileName;
    if (fileName.isEmpty())
        return;
    QStringList names;
    // The position tells the channel: 0 and 1 are analog, 2 to 6 digital. An empty box still gives
    // an entry, so the names after it keep their places.
    for (const QLineEdit* box : txtName)
        names << box->text();
    LogCreationResult created = createLogDatabase(platform_.dataFolder, fileName, names);
    if (!created.ok()) {
        platform_.messages.showMessage(created.error);
        return;
    }
    fkt_.dbLog = std::move(created.db);
    fkt_.rsNamen = std::move(created.namen);
}
