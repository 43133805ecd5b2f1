#include "main/frmMain.h"

#include "board/BoardError.h"
#include "board/mod8055.h"
#include "db/Dao.h"
#include "db/LogLayout.h"
#include "db/LogLoader.h"
#include "db/frmCreate.h"
#include "db/modFkt.h"
#include "main/EventListModel.h"
#include "main/EventListView.h"
#include "platform/ClickableLabel.h"
#include "platform/Clock.h"
#include "platform/CodePointLimit.h"
#include "platform/DialogFont.h"
#include "platform/FileList.h"
#include "platform/Indicator.h"
#include "platform/MessageSink.h"
#include "platform/NumberText.h"
#include "platform/TimeStamp.h"
#include "platform/Timer.h"
#include "platform/VbColor.h"
#include "ui_frmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <sys/stat.h>

namespace {

constexpr int kPollMs = 50;
constexpr int kHoldOffMs = 1000;

QStringList designFonts()
{
    return {QStringLiteral("Palatino Linotype"), QStringLiteral("P052"),
            QStringLiteral("TeX Gyre Pagella"), QStringLiteral("Palatino"), QStringLiteral("serif")};
}

void setText(QLabel* label, const QString& text)
{
    // The tick sets both values 20 times a second; unchanged text costs nothing.
    if (label->text() != text)
        label->setText(text);
}

} // namespace

frmMain::frmMain(Platform& platform, mod8055& board, QWidget* parent)
    : QMainWindow(parent), platform_(platform), board_(board), ui_(std::make_unique<Ui::frmMain>())
{
    ui_->setupUi(this);
    setUpControls();

    timer1_ = platform_.timers.createTimer();
    timer1_->setInterval(kPollMs);
    timer1_->setHandler([this] { Timer1_Timer(); });
    timer2_ = platform_.timers.createTimer();
    timer2_->setInterval(kHoldOffMs);
    timer2_->setHandler([this] { Timer2_Timer(); });
    tmrAnalog_ = platform_.timers.createTimer();
    tmrAnalog_->setInterval(1000);
    tmrAnalog_->setHandler([this] { tmrAnalog_Timer(); });
    tmrAnalog_->setEnabled(true);

    connect(lblLoadDB[0], &ClickableLabel::clicked, this, &frmMain::lblLoadDB_Click);
    connect(lblCon[0], &ClickableLabel::clicked, this, &frmMain::lblCon_Click);
    connect(lblDigital[0], &ClickableLabel::clicked, this, &frmMain::lblDigital_Click);
    connect(lblAnalog[0], &ClickableLabel::clicked, this, &frmMain::lblAnalog_Click);
    connect(ui_->Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    connect(ui_->HScroll1, &QScrollBar::valueChanged, this, &frmMain::HScroll1_Change);
    connect(ui_->mnuDBCreate, &QAction::triggered, this, &frmMain::mnuDBCreate_Click);
    connect(ui_->flOrt, &QListWidget::currentItemChanged, this, &frmMain::forgetSelectedFile);
    connect(ui_->flOrt, &QListWidget::itemClicked, this, &frmMain::forgetSelectedFile);

    Form_Load();
}

frmMain::~frmMain()
{
    Form_Terminate();
}

void frmMain::setUpControls()
{
    lblLoadDB = {ui_->lblLoadDB_0};
    lblCon = {ui_->lblCon_0};
    lblDigital = {ui_->lblDigital_0};
    lblAnalog = {ui_->lblAnalog_0};
    lblUpd = {ui_->lblUpd_0};
    lblStatusDB = {ui_->lblStatusDB_0};
    lblBeschr = {ui_->lblBeschr_0, ui_->lblBeschr_1, ui_->lblBeschr_2, ui_->lblBeschr_3,
                 ui_->lblBeschr_4, ui_->lblBeschr_5, ui_->lblBeschr_6};
    txtFkt = {ui_->txtFkt_0, ui_->txtFkt_1, ui_->txtFkt_2, ui_->txtFkt_3,
              ui_->txtFkt_4, ui_->txtFkt_5, ui_->txtFkt_6};
    lblAlg = {ui_->lblAlg_0, ui_->lblAlg_1};
    chkAnalog = {ui_->chkAnalog_0, ui_->chkAnalog_1};
    shpDg = {ui_->shpDg_0, ui_->shpDg_1, ui_->shpDg_2, ui_->shpDg_3, ui_->shpDg_4};
    // A name box holds what the field Ereignis takes, typed, pasted or loaded.
    for (QLineEdit* t : txtFkt)
        CodePointLimit::apply(t, LogLayout::textSize);

    // Client area as designed, below the menu bar; no border, no resizing.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    ui_->client->setFixedSize(657, 568);
    setFixedSize(657, 568 + ui_->menubar->sizeHint().height());
    setWindowIcon(QIcon(QStringLiteral(":/travik.png")));

    const QFont dialogFont =
        fittedDialogFont({lblAnalog[0], lblDigital[0], lblUpd[0], lblBeschr[2]});
    setFont(dialogFont);
    QFont buttonFont = dialogFont;
    buttonFont.setFamilies(designFonts());
    buttonFont.setPointSizeF(11.25);
    buttonFont.setWeight(QFont::Bold);
    buttonFont.setItalic(false);
    buttonFont.setUnderline(false);
    lblLoadDB[0]->setFont(buttonFont);
    lblCon[0]->setFont(buttonFont);

    const QPalette system = QApplication::palette();
    const QColor windowBackground = system.color(QPalette::Base); // the platform's window background
    const QColor windowText = system.color(QPalette::Text);
    setWidgetBackground(ui_->client, vbcolor::fromQColor(system.color(QPalette::ToolTipBase)));
    for (ClickableLabel* l : {lblLoadDB[0], lblCon[0]}) {
        l->setBackground(vbcolor::Red);
        setWidgetForeground(l, windowText);
    }
    for (ClickableLabel* l : {lblDigital[0], lblAnalog[0]}) {
        l->setBackground(vbcolor::DarkRed);
        setWidgetForeground(l, windowText);
    }
    for (QLabel* l : lblBeschr)
        setWidgetBackground(l, vbcolor::White);
    setWidgetBackground(lblUpd[0], vbcolor::White);
    for (QLabel* l : {ui_->Label1, lblAlg[0], lblAlg[1]}) {
        setWidgetBackground(l, vbcolor::fromQColor(windowBackground));
        setWidgetForeground(l, windowText);
    }
    for (QLabel* l : {ui_->lblStatusCard, lblStatusDB[0]}) {
        setWidgetBackground(l, vbcolor::Black);
        setWidgetForeground(l, vbcolor::toQColor(vbcolor::Yellow));
    }
    setWidgetBackground(ui_->Frame1, vbcolor::White);
    setWidgetBackground(ui_->Frame2, vbcolor::White);
    for (int i = 0; i < 5; ++i)
        shpDg[size_t(i)]->setFillColor(vbcolor::White);

    lsEventsAnaModel = new EventListModel(this);
    lsEventsDigModel = new EventListModel(this);
    for (auto [view, model] : {std::pair{ui_->lsEventsAna, lsEventsAnaModel},
                               std::pair{ui_->lsEventsDig, lsEventsDigModel}}) {
        view->setModel(model);
    }
    // A dragged thumb changes the period only when let go; arrows and pages at once.
    ui_->HScroll1->setTracking(false);
    ui_->flOrt->setFocus();
}

void frmMain::Form_Load()
{
    if (!ui_->flOrt->setPath(platform_.dataFolder))
        platform_.messages.showMessage(
            QStringLiteral("Der Ordner für die Datenbanken (%1) fehlt und kann nicht angelegt werden.")
                .arg(QDir::toNativeSeparators(platform_.dataFolder)));
    ui_->HScroll1->setValue(1);
}

void frmMain::Form_Terminate()
{
    if (terminated_)
        return;
    terminated_ = true;
    board_.CloseDevice();
}

QString frmMain::selectedDatabasePath() const
{
    return platform_.dataFolder + QLatin1Char('/') + ui_->flOrt->fileName();
}

void frmMain::forgetSelectedFile()
{
    selectedFile_.reset();
}

void frmMain::checkSelectedFile(const QString& notSaved)
{
    struct stat st;
    if (::stat(QFile::encodeName(sDBPath).constData(), &st) != 0)
        return; // a missing file is for the engine to report
    const std::pair<quint64, quint64> id{quint64(st.st_dev), quint64(st.st_ino)};
    if (selectedFile_ && *selectedFile_ != id)
        throw dao::Error(
            QStringLiteral("Die ausgewählte Datei „%1“ wurde durch eine andere ersetzt: "
                           "%2. Bitte die Datei neu auswählen.")
                .arg(QDir::toNativeSeparators(sDBPath), notSaved));
    selectedFile_ = id;
}

// ---- board ----

void frmMain::lblCon_Click(int)
{
    if (bCardOnline) {
        bCardOnline = false;
        lblCon[0]->setBackground(vbcolor::Red);
        ui_->lblStatusCard->setText(QStringLiteral("Offline"));
        board_.CloseDevice();
        return;
    }
    try {
        lCardResult = board_.OpenDevice(0);
    } catch (const board::Error& e) {
        ui_->lblStatusCard->setText(e.message());
        return;
    }
    if (lCardResult == -1) {
        ui_->lblStatusCard->setText(QStringLiteral("8055 nicht gefunden.(") + signedNumber(0) +
                                    QStringLiteral(" )"));
    } else if (lCardResult >= 0 && lCardResult <= 3) {
        ui_->lblStatusCard->setText(QStringLiteral("8055 ist Online (") + signedNumber(lCardResult) +
                                    QStringLiteral(" )"));
        bCardOnline = true;
    }
    if (lCardResult >= 0) {
        Timer1().setEnabled(true);
        lblCon[0]->setBackground(vbcolor::Green);
    }
}

// ---- polling ----

void frmMain::Timer1_Timer()
{
    Timer1().setEnabled(false);
    const int32_t mask = board_.ReadAllDigital();
    for (int16_t i = 0; i < 5; ++i) {
        if (mask & (1 << i)) {
            WriteDB_Digital(i);
            shpDg[size_t(i)]->setFillColor(vbcolor::Red);
        } else {
            shpDg[size_t(i)]->setFillColor(vbcolor::White);
        }
    }
    int32_t analog1 = 0;
    int32_t analog2 = 0;
    board_.ReadAllAnalog(analog1, analog2);
    setText(lblAlg[0], plainNumber(analog1));
    setText(lblAlg[1], plainNumber(analog2));
    if (const auto notice = board_.takeNotice()) {
        ui_->lblStatusCard->setText(notice->text);
        if (notice->boardLost && bCardOnline) {
            // The next click connects again instead of disconnecting.
            bCardOnline = false;
            lblCon[0]->setBackground(vbcolor::Red);
        }
    }
    if (chkAnalog[0]->isChecked())
        WriteDB_Analog();
    if (chkAnalog[1]->isChecked())
        WriteDB_Analog();
    Timer1().setEnabled(true);
}

// ---- digital recording ----

void frmMain::reportWriteFailure(QString& last, const QString& message)
{
    if (message == last)
        return;
    last = message;
    platform_.messages.showMessage(message);
}

void frmMain::WriteDB_Digital(int16_t iStelleDig)
{
    if (!bDigBusy) {
        Timer2().setEnabled(false);
        if (bDigitalActive) {
            sDBPath = selectedDatabasePath();
            try {
                if (ui_->flOrt->fileName().isEmpty())
                    throw dao::Error(QStringLiteral(
                        "Keine Datenbank ausgewählt: das digitale Ereignis wurde nicht gespeichert."));
                checkSelectedFile(QStringLiteral("das digitale Ereignis wurde nicht gespeichert"));
                modFkt::dbLog = dao::DBEngine::Workspaces(0).OpenDatabase(sDBPath, false, false);
                modFkt::rsDigital = modFkt::dbLog->OpenRecordset(QStringLiteral("tab_Digital"));
                sFkt = txtFkt[size_t(iStelleDig + 2)]->text();
                sZeit = timeStampText(platform_.clock.now());
                modFkt::rsDigital->AddNew();
                modFkt::rsDigital->Fields(QStringLiteral("Ereignis")).setValue(sFkt);
                modFkt::rsDigital->Fields(QStringLiteral("Zeit")).setValue(sZeit);
                modFkt::rsDigital->Fields(QStringLiteral("Messreihe")).setValue(int(iMessreiheDig));
                modFkt::rsDigital->Update();
                lsEventsDigModel->addTop(QStringLiteral("Signal von ") + sFkt + QStringLiteral(" (") +
                                         sZeit + QLatin1Char(')'));
                lastDigFailure_.clear();
            } catch (const dao::Error& e) {
                reportWriteFailure(lastDigFailure_, e.message());
            }
        }
    }
    bDigBusy = true;
    Timer2().setEnabled(true);
}

void frmMain::Timer2_Timer()
{
    bDigBusy = false;
}

void frmMain::lblDigital_Click(int)
{
    if (bDigitalActive) {
        bDigitalActive = false;
        lblDigital[0]->setBackground(vbcolor::DarkRed);
        return;
    }
    if (iMessreiheDig == INT16_MAX) {
        platform_.messages.showMessage(QStringLiteral(
            "Die Messreihe der digitalen Aufzeichnung steht bereits bei 32767 und kann nicht "
            "weiter erhöht werden. Bitte eine neue Datenbank anlegen und laden."));
        return;
    }
    bDigitalActive = true;
    lblDigital[0]->setBackground(vbcolor::Green);
    ++iMessreiheDig;
}

// ---- analog recording ----

void frmMain::WriteDB_Analog()
{
    if (!bAnaBusy) {
        tmrAnalog().setEnabled(false);
        if (bAnalogActive && (chkAnalog[0]->isChecked() || chkAnalog[1]->isChecked())) {
            sDBPath = selectedDatabasePath();
            try {
                if (ui_->flOrt->fileName().isEmpty())
                    throw dao::Error(QStringLiteral(
                        "Keine Datenbank ausgewählt: die analogen Werte wurden nicht gespeichert."));
                checkSelectedFile(QStringLiteral("die analogen Werte wurden nicht gespeichert"));
                modFkt::dbLog = dao::DBEngine::Workspaces(0).OpenDatabase(sDBPath, false, false);
                modFkt::rsAnalog = modFkt::dbLog->OpenRecordset(QStringLiteral("tab_Analog"));
                for (size_t k = 0; k < 2; ++k) {
                    if (!chkAnalog[k]->isChecked())
                        continue;
                    modFkt::rsAnalog->AddNew();
                    sFkt = txtFkt[k]->text();
                    sZeit = timeStampText(platform_.clock.now());
                    const QString value = lblAlg[k]->text();
                    modFkt::rsAnalog->Fields(QStringLiteral("Ereignis")).setValue(sFkt);
                    modFkt::rsAnalog->Fields(QStringLiteral("Wert")).setValue(value);
                    modFkt::rsAnalog->Fields(QStringLiteral("Zeit")).setValue(sZeit);
                    modFkt::rsAnalog->Fields(QStringLiteral("Messreihe")).setValue(int(iMessreiheAna));
                    // The line only once the record is saved, so the list never shows a lost one.
                    modFkt::rsAnalog->Update();
                    lsEventsAnaModel->addTop(sFkt + QStringLiteral(" Wert=") +
                                             signedNumber(value.toLongLong()) + QStringLiteral(" (") +
                                             sZeit + QLatin1Char(')'));
                }
                lastAnaFailure_.clear();
            } catch (const dao::Error& e) {
                reportWriteFailure(lastAnaFailure_, e.message());
            }
        }
    }
    bAnaBusy = true;
    tmrAnalog().setEnabled(true);
}

void frmMain::tmrAnalog_Timer()
{
    bAnaBusy = false;
}

void frmMain::HScroll1_Change()
{
    const int16_t value = int16_t(ui_->HScroll1->value());
    ui_->Label1->setText(plainNumber(value));
    // A new period restarts a running countdown: it counts from the change.
    tmrAnalog().setInterval(int16_t(value * 1000));
}

void frmMain::lblAnalog_Click(int)
{
    if (bAnalogActive) {
        bAnalogActive = false;
        lblAnalog[0]->setBackground(vbcolor::DarkRed);
        return;
    }
    if (iMessreiheAna == INT16_MAX) {
        platform_.messages.showMessage(QStringLiteral(
            "Die Messreihe der analogen Aufzeichnung steht bereits bei 32767 und kann nicht "
            "weiter erhöht werden. Bitte eine neue Datenbank anlegen und laden."));
        return;
    }
    bAnalogActive = true;
    lblAnalog[0]->setBackground(vbcolor::Green);
    ++iMessreiheAna;
}

// ---- databases ----

void frmMain::Command1_Click()
{
    ui_->flOrt->refresh();
}

void frmMain::lblLoadDB_Click(int)
{
    sDBPath = selectedDatabasePath();
    const QString name = ui_->flOrt->fileName();
    if (name.isEmpty())
        return;
    LogLoadResult loaded;
    try {
        loaded = loadLogDatabase(sDBPath);
    } catch (const dao::Error& e) {
        platform_.messages.showMessage(e.message());
        return;
    }
    // Loading is choosing this very file: the recorders write to it from now on.
    forgetSelectedFile();
    checkSelectedFile(QString());
    lblStatusDB[0]->setText(name + QStringLiteral(" geladen"));
    lblLoadDB[0]->setBackground(vbcolor::Green);
    for (int k = 0; k < loaded.names.size() && k < 7; ++k)
        txtFkt[size_t(k)]->setText(loaded.names[k]);
    iMessreiheDig = loaded.iMessreiheDig;
    iMessreiheAna = loaded.iMessreiheAna;
}

void frmMain::mnuDBCreate_Click()
{
    auto* window = new frmCreate(platform_, this);
    window->show();
    hide();
}
