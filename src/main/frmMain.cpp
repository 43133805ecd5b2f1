// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/frmMain.h"

#include "board/BoardError.h"
#include "board/mod8055.h"
#include "db/Dao.h"
#include "db/LogLayout.h"
#include "db/LogLoader.h"
#include "main/EventListModel.h"
#include "main/EventListView.h"
#include "main/frmCreate.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MessageSink.h"
#include "platform/NumberText.h"
#include "platform/Timer.h"
#include "ui_frmMain.h"
#include "widgets/ClickableLabel.h"
#include "widgets/CodePointLimit.h"
#include "widgets/DialogFont.h"
#include "widgets/FileList.h"
#include "widgets/Indicator.h"
#include "widgets/VbColor.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>

#include <algorithm>

namespace {

// Runs the main window: a timer polls the board, shows the inputs and hands them to the digital
// and the analog recorder, which write to the database selected in the file list. The poll starts
// with a successful connection; whether anything is recorded depends on each recorder's own switch
// and on the board having real readings. Both recorders share selected_, which loading a database
// sets and choosing another file clears. Writes queued for a server report back later through
// showServerWrites(), while the others are shown at once by showWrite().
constexpr int kPollMs = 50;

QStringList designFonts()
{
    // Qt takes the first family that is installed, so the generic one at the end is the last
    // resort.
    return {QStringLiteral("Palatino Linotype"), QStringLiteral("P052"),
            QStringLiteral("TeX Gyre Pagella"), QStringLiteral("Palatino"),
            QStringLiteral("serif")};
}

void setText(QLabel* label, const QString& text)
{
    // The tick sets both values 20 times a second; unchanged text costs nothing.
    if (label->text() != text)
        label->setText(text);
}

} // namespace

frmMain::frmMain(Platform& platform, mod8055& board, modFkt& fkt, QWidget* parent)
    : QMainWindow(parent), platform_(platform), board_(board), fkt_(fkt),
      ui_(std::make_unique<Ui::frmMain>()),
      // Made in the designed order: Timer1, then the recorders' Timer2 and tmrAnalog.
      timer1_(platform.timers.createTimer()), digital_(fkt, platform.timers, selected_),
      analog_(fkt, platform.timers, selected_), folding_(platform.timers)
{
    ui_->setupUi(this);
    setUpControls();

    // The interval and handler are set here, but the timer first runs when connectBoard() enables
    // it.
    timer1_->setInterval(kPollMs);
    timer1_->setHandler([this] { Timer1_Timer(); });
    Timer2().setHandler([this] { Timer2_Timer(); });
    tmrAnalog().setHandler([this] { tmrAnalog_Timer(); });

    connect(lblLoadDB[0], &ClickableLabel::clicked, this, &frmMain::lblLoadDB_Click);
    connect(lblCon[0], &ClickableLabel::clicked, this, &frmMain::lblCon_Click);
    connect(lblDigital[0], &ClickableLabel::clicked, this, &frmMain::lblDigital_Click);
    connect(lblAnalog[0], &ClickableLabel::clicked, this, &frmMain::lblAnalog_Click);
    connect(ui_->Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    connect(ui_->HScroll1, &QScrollBar::valueChanged, this, &frmMain::HScroll1_Change);
    connect(ui_->mnuDBCreate, &QAction::triggered, this, &frmMain::mnuDBCreate_Click);
    // Choosing a file, by click or by keys, lets the recorders write to whatever is there now.
    const auto chosen = [this] {
        if (!refreshing_)
            selected_.forget();
    };
    connect(ui_->flOrt, &FileList::currentNameChanged, this, chosen);
    // Clicking the entry that is already current changes no name, so the click has to be listened
    // to as well.
    connect(ui_->flOrt, &QAbstractItemView::clicked, this, chosen);

    digital_.setServerWrites(&serverWrites_);
    analog_.setServerWrites(&serverWrites_);
    // The wake-up only queues a call. showServerWrites() then runs from the event loop in the
    // window's own thread, whichever thread the wake-up came from, and may touch the widgets
    // there.
    serverWrites_.setWakeUp([this] {
        QMetaObject::invokeMethod(
            this, [this] { showServerWrites(); }, Qt::QueuedConnection);
    });

    // Comes last because it sets off signals that need the connections and handlers made above.
    Form_Load();
}

// The order matters: the wake-up is removed first so that closing the queue posts no more calls to
// a window on its way out, then the queue is closed, and the board last.
frmMain::~frmMain()
{
    // What is queued for a server is stored there or in the spool first.
    serverWrites_.setWakeUp({});
    serverWrites_.close();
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
    // The menu bar's height is added to the 568 of the client area, so the designed area keeps its
    // full size whatever the platform's menu height.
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
    const QColor windowBackground =
        system.color(QPalette::Base); // the platform's window background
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
    for (Indicator* shape : shpDg)
        shape->setFillColor(vbcolor::White);

    lsEventsAnaModel = new EventListModel(this);
    lsEventsDigModel = new EventListModel(this);
    // The pairs hold plain pointers, so copying them in the loop is enough. Setting the model also
    // sets the view's row height.
    for (auto [view, model] : {std::pair{ui_->lsEventsAna, lsEventsAnaModel},
                               std::pair{ui_->lsEventsDig, lsEventsDigModel}}) {
        view->setModel(model);
    }
    // A dragged thumb changes the period only when let go; arrows and pages at once.
    ui_->HScroll1->setTracking(false);
    ui_->flOrt->setFocus();
}

// The signal is connected before setPath() starts the reading, so the report of the first reading
// cannot be missed.
void frmMain::Form_Load()
{
    // Files the list leaves out are told once the folder is read.
    connect(ui_->flOrt, &FileList::folderRead, this, &frmMain::tellUnlistedFiles);
    // A folder of many files is read while the window is built and shown.
    if (!ui_->flOrt->setPath(platform_.dataFolder, FileList::Reading::InBackground))
        platform_.messages.showMessage(
            QStringLiteral(
                "Der Ordner für die Datenbanken (%1) fehlt und kann nicht angelegt werden.")
                .arg(QDir::toNativeSeparators(platform_.dataFolder)));
    // HScroll1_Change() is connected by now, so a move to 1 also fills Label1 and sets the analog
    // recorder's period.
    ui_->HScroll1->setValue(1);
}

void frmMain::Form_Terminate()
{
    // Lets the board be closed here only once, however often this is called.
    if (terminated_)
        return;
    terminated_ = true;
    board_.CloseDevice();
}

QString frmMain::selectedDatabasePath() const
{
    const QString name = ui_->flOrt->fileName();
    // With nothing selected the path is empty, not the folder with a slash at its end, which would
    // look like a path.
    return name.isEmpty() ? QString() : platform_.dataFolder + QLatin1Char('/') + name;
}

void frmMain::showWrite(const WriteResult& r, EventListModel* list)
{
    // A queued write has no outcome yet. It comes here a second time, with its real result,
    // through showServerWrites().
    if (r.queued)
        return;
    // A failure is shown only if the recorder asks for it with report; a notice is shown whether
    // the write went well or not.
    if (r.ok)
        list->addTop(r.line);
    else if (r.report)
        platform_.messages.showMessage(r.failure);
    if (!r.notice.isEmpty())
        platform_.messages.showMessage(r.notice);
}

void frmMain::showServerWrites()
{
    ServerWrites::News news = serverWrites_.take();
    for (WriteResult& r : news.results) {
        // A negative channel marks a digital result; 0 and above belong to the analog recorder.
        // The recorder settles the result before it is shown.
        if (r.channel < 0) {
            digital_.settle(r);
            showWrite(r, lsEventsDigModel);
        } else {
            analog_.settle(r);
            showWrite(r, lsEventsAnaModel);
        }
    }
    for (const QString& notice : news.notices + news.recovered)
        platform_.messages.showMessage(notice);
    // Three cases: no status leaves the label alone, a text replaces what is shown, and an empty
    // text brings back what stood there before.
    if (news.status) {
        QLabel* status = lblStatusDB[0];
        if (!news.status->isEmpty()) {
            // Only the first text of a series saves the old one. If the label goes from "x
            // geladen" to A and then to B, an empty status restores "x geladen"; saving each time
            // would restore A.
            if (!statusBeforeSpool_)
                statusBeforeSpool_ = status->text();
            status->setText(*news.status);
            status->setToolTip(news.statusDetail);
        } else if (statusBeforeSpool_) {
            status->setText(*statusBeforeSpool_);
            status->setToolTip(QString());
            statusBeforeSpool_.reset();
        }
    }
}

// ---- board ----

void frmMain::lblCon_Click(int)
{
    if (bCardOnline)
        disconnectBoard();
    else
        connectBoard();
}

void frmMain::disconnectBoard()
{
    // The poll timer is left running. Its next ticks find a closed board, which noReading()
    // reports, so the display goes on but nothing is recorded.
    bCardOnline = false;
    lblCon[0]->setBackground(vbcolor::Red);
    ui_->lblStatusCard->setText(QStringLiteral("Offline"));
    board_.CloseDevice();
}

CommandResult frmMain::connectBoard()
{
    try {
        // When opening throws, only the status label changes: the timer, the button's colour and
        // bCardOnline stay as they were.
        lCardResult = board_.OpenDevice(0);
    } catch (const board::Error& e) {
        ui_->lblStatusCard->setText(e.message());
        return CommandResult::failed(e.message());
    }
    if (lCardResult == -1) {
        ui_->lblStatusCard->setText(QStringLiteral("8055 nicht gefunden.(") + signedNumber(0) +
                                    QStringLiteral(" )"));
    } else if (lCardResult >= 0 && lCardResult <= 3) {
        ui_->lblStatusCard->setText(QStringLiteral("8055 ist Online (") +
                                    signedNumber(lCardResult) + QStringLiteral(" )"));
        bCardOnline = true;
    }
    if (lCardResult >= 0) {
        Timer1().setEnabled(true);
        lblCon[0]->setBackground(vbcolor::Green);
    }
    if (!bCardOnline)
        return CommandResult::failed(ui_->lblStatusCard->text());
    // The failure above repeats the text of the status label, so a caller without a view of the
    // window reports the same reason.
    return {};
}

// ---- polling ----

void frmMain::Timer1_Timer()
{
    // Stopped until the end of the tick, so that a second tick cannot start inside this one if
    // something called here runs an event loop.
    Timer1().setEnabled(false);
    const int32_t mask = board_.ReadAllDigital();
    // A closed or lost board, or inputs that could not be read, measured
    // nothing: shown as read, recorded never.
    const std::optional<QString> noReading = board_.noReading();
    // Bit i stands for input i: a mask of 5 (binary 00101) turns indicators 0 and 2 red and the
    // other three white. An active input is offered to the recorder on every tick, not just when
    // it changes.
    for (int16_t i = 0; i < channels::digital; ++i) {
        if (mask & (1 << i)) {
            if (!noReading)
                WriteDB_Digital(i);
            shpDg[size_t(i)]->setFillColor(vbcolor::Red);
        } else {
            shpDg[size_t(i)]->setFillColor(vbcolor::White);
        }
    }
    board_.ReadAllAnalog(analogRead_[0], analogRead_[1]);
    for (size_t k = 0; k < analogRead_.size(); ++k)
        setText(lblAlg[k], plainNumber(analogRead_[k]));
    // Asked after both reads, so trouble in either of them is shown in the same tick.
    if (const auto notice = board_.takeNotice()) {
        ui_->lblStatusCard->setText(notice->text);
        if (notice->boardLost && bCardOnline) {
            // The next click connects again instead of disconnecting.
            bCardOnline = false;
            lblCon[0]->setBackground(vbcolor::Red);
        }
    }
    // Each ticked box makes one call, and each call hands over both channels. With both ticked,
    // analog_.input() therefore runs twice in a tick.
    if (!noReading) {
        if (chkAnalog[0]->isChecked())
            WriteDB_Analog();
        if (chkAnalog[1]->isChecked())
            WriteDB_Analog();
    }
    tellReadings(noReading);
    Timer1().setEnabled(true);
}

void frmMain::tellReadings(const std::optional<QString>& noReading)
{
    const bool recording = bDigitalActive() || bAnalogActive();
    // pauseTold_ keeps this to one message per pause: 10 seconds without readings are about 200
    // ticks but one message. If recording is switched on during a pause, the next tick tells it.
    if (noReading && recording && !pauseTold_) {
        pauseTold_ = true;
        platform_.messages.showMessage(QStringLiteral("keine Messwerte: %1. Es wird nichts "
                                                      "aufgezeichnet, bis wieder Messwerte kommen.")
                                           .arg(*noReading));
    } else if (!noReading && pauseTold_) {
        pauseTold_ = false;
        platform_.messages.showMessage(
            QStringLiteral("Wieder Messwerte: die Aufzeichnung geht weiter."));
    }
}

// ---- digital recording ----

void frmMain::WriteDB_Digital(int16_t iStelleDig)
{
    // The path, built anew right before every open, and the time only for a
    // call that writes: 20 polls a second call here for every active input.
    QDateTime at;
    if (!bDigBusy() && bDigitalActive()) {
        sDBPath = selectedDatabasePath();
        at = platform_.clock.now();
    }
    // text() returns a temporary; binding it to a const reference keeps it alive to the end of the
    // method.
    const QString& name = txtFkt[size_t(channels::nameOfDigital(iStelleDig))]->text();
    // No result means there was nothing to write, so nothing is shown. While the recorder is busy
    // or off, it is called with an invalid time and the path of an earlier write.
    if (const auto r = digital_.input(iStelleDig, name, at, sDBPath))
        showWrite(*r, lsEventsDigModel);
}

void frmMain::Timer2_Timer()
{
    digital_.endHoldOff();
}

void frmMain::lblDigital_Click(int)
{
    // The result can be dropped, because switchDigital() has already shown a refusal.
    switchDigital(!bDigitalActive());
}

CommandResult frmMain::switchDigital(bool on)
{
    // Switching off is done even if the recorder is already off, so the label and the recorder
    // agree afterwards. Switching on twice is no error and leaves the running recorder alone.
    if (!on) {
        digital_.switchOff();
        lblDigital[0]->setBackground(vbcolor::DarkRed);
        return {};
    }
    if (bDigitalActive())
        return {};
    // switchOn() gives back a text only when it refuses. The label then keeps its colour, as it
    // turns green only after success.
    if (const auto refused = digital_.switchOn()) {
        platform_.messages.showMessage(*refused);
        return CommandResult::failed(*refused);
    }
    lblDigital[0]->setBackground(vbcolor::Green);
    return {};
}

// ---- analog recording ----

void frmMain::WriteDB_Analog()
{
    // As for a digital input: the path and the time only for a call that writes.
    QDateTime at;
    if (!bAnaBusy() && bAnalogActive()) {
        sDBPath = selectedDatabasePath();
        at = platform_.clock.now();
    }
    AnalogRecorder::Inputs inputs;
    // Both channels are passed on, ticked or not, each with its tick, its name and the value read
    // in this tick. The index is the same for the box, the name and the reading, since the analog
    // names come first in txtFkt.
    for (size_t k = 0; k < inputs.size(); ++k)
        inputs[k] = {chkAnalog[k]->isChecked(), txtFkt[k]->text(), analogRead_[k]};
    // One call can give several results, or none; each is shown by itself.
    for (const WriteResult& r : analog_.input(inputs, at, sDBPath))
        showWrite(r, lsEventsAnaModel);
}

void frmMain::tmrAnalog_Timer()
{
    analog_.endHoldOff();
}

void frmMain::HScroll1_Change()
{
    const int16_t value = int16_t(ui_->HScroll1->value());
    // The label and the recorder get the same number, so what is shown is the period in use.
    ui_->Label1->setText(plainNumber(value));
    analog_.setPeriod(value);
}

void frmMain::lblAnalog_Click(int)
{
    switchAnalog(!bAnalogActive());
}

CommandResult frmMain::switchAnalog(bool on)
{
    if (!on) {
        analog_.switchOff();
        lblAnalog[0]->setBackground(vbcolor::DarkRed);
        return {};
    }
    if (bAnalogActive())
        return {};
    // Works as in switchDigital(): a refusal is shown, returned, and leaves the label's colour
    // unchanged.
    if (const auto refused = analog_.switchOn()) {
        platform_.messages.showMessage(*refused);
        return CommandResult::failed(*refused);
    }
    lblAnalog[0]->setBackground(vbcolor::Green);
    return {};
}

// ---- databases ----

void frmMain::Command1_Click()
{
    // Reading the folder again can move the current entry and so signal a choice nobody made. The
    // flag keeps the handler from clearing selected_ during the refresh.
    refreshing_ = true;
    ui_->flOrt->refresh();
    refreshing_ = false;
}

void frmMain::tellUnlistedFiles()
{
    // As the list's last reading of the folder found them.
    const QStringList names = ui_->flOrt->unrepresentable();
    const bool news = std::any_of(names.begin(), names.end(),
                                  [&](const QString& n) { return !unlisted_.contains(n); });
    // Replaced even when there is nothing to tell, so it holds just the last reading. After {a}, a
    // reading of {a, b} tells both names, {b} then tells nothing, and a file a that comes back is
    // told again.
    unlisted_ = names;
    if (!news)
        return;
    // The three texts go into one arg() call, which fills all places at once. With chained calls,
    // a "%1" inside a folder or file name would be taken for a place to fill.
    platform_.messages.showMessage(
        QStringLiteral("Im Ordner %1 %2 nicht in der Liste: %3. Ein solcher Name ist kein "
                       "gültiger Text (UTF-8) und ließe sich nur so darstellen, dass er eine "
                       "andere Datei nennt; die Datei wird deshalb weder geladen noch "
                       "beschrieben. Bitte umbenennen.")
            .arg(QDir::toNativeSeparators(platform_.dataFolder),
                 names.size() == 1 ? QStringLiteral("steht die Datei")
                                   : QStringLiteral("stehen die Dateien"),
                 QStringLiteral("„") + names.join(QStringLiteral("“, „")) + QStringLiteral("“")));
}

CommandResult frmMain::selectDatabase(const QString& name)
{
    // The folder is read again first, so a file added since the last reading can be found.
    Command1_Click();
    ui_->flOrt->setFileName(name);
    // The list is asked what it has selected now: a name it does not hold leaves another name, or
    // none, and counts as a failure.
    if (name.isEmpty() || ui_->flOrt->fileName() != name)
        return CommandResult::failed(
            QStringLiteral("Die Datenbank „%1“ gibt es im Ordner %2 nicht.")
                .arg(name, QDir::toNativeSeparators(platform_.dataFolder)));
    return {};
}

void frmMain::lblLoadDB_Click(int)
{
    const CommandResult r = loadSelectedDatabase();
    // An empty message means that no file was selected; a click then does nothing and says
    // nothing.
    if (!r.ok && !r.message.isEmpty())
        platform_.messages.showMessage(r.message);
}

CommandResult frmMain::loadSelectedDatabase()
{
    sDBPath = platform_.dataFolder + QLatin1Char('/') + ui_->flOrt->fileName();
    const QString name = ui_->flOrt->fileName();
    if (name.isEmpty())
        return CommandResult::failed(QString());
    LogLoadResult loaded;
    try {
        // Everything below changes the window and the recorders only once the whole load has
        // succeeded. After an error the names, the series numbers and the chosen file stay as they
        // were.
        loaded = loadLog(fkt_, serverWrites_, sDBPath);
    } catch (const dao::Error& e) {
        return CommandResult::failed(e.message());
    }
    // Loading is choosing this very file: the recorders write to it from now on.
    selected_.adopt(sDBPath);
    lblStatusDB[0]->setText(name + QStringLiteral(" geladen"));
    // The saved status belongs to the time before this load. Kept, it would overwrite the new text
    // when the server's status is next cleared.
    statusBeforeSpool_.reset();
    lblLoadDB[0]->setBackground(vbcolor::Green);
    // Both limits are needed: a list of five names leaves the last two boxes as they were, and
    // names beyond the seventh are ignored.
    for (int k = 0; k < loaded.names.size() && k < channels::names; ++k)
        txtFkt[size_t(k)]->setText(loaded.names[k]);
    // The recorders go on from the series numbers found in the loaded database, not from those of
    // the one before.
    iMessreiheDig() = loaded.iMessreiheDig;
    iMessreiheAna() = loaded.iMessreiheAna;
    // Shown last, when the window already matches the loaded database.
    if (!loaded.notice.isEmpty())
        platform_.messages.showMessage(loaded.notice);
    return {};
}

void frmMain::mnuDBCreate_Click()
{
    // Made without a parent, as it deletes itself when closed. It is given this window to show
    // again at that point, since this one is hidden below.
    auto* window = new frmCreate(platform_, fkt_, this);
    window->show();
    hide();
}
