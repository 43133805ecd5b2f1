// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/Wiring.h"

#include "board/mod8055.h"
#include "main/frmMain.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>

// Builds the platform services, the board and the main window in the order they depend on each
// other, and starts unattended recording on request. The notice about the data folder is filled
// while platform_ is initialized, so its member has to be declared before platform_.
// startRecording() works through the window's own commands, so the screen shows the same state as
// after clicks.
Application::Application(const Options& options, const QString& programFolder,
                         const QString& userDataFolder, Clock* clock, TimerFactory* timers,
                         MessageSink* messages, board::DriverFactory board)
    : platform_{clock ? *clock : systemClock_, timers ? *timers : qtTimers_,
                messages ? *messages : windowMessages_,
                programDataFolder(programFolder, userDataFolder, &dataFolderNotice_)}
{
    board_ = std::make_unique<mod8055>(board ? std::move(board)
                                             : driverFactory(options, platform_.clock));
    window_ = std::make_unique<frmMain>(platform_, *board_, fkt_);
    windowMessages_.setParent(window_.get());
    if (!dataFolderNotice_.isEmpty()) {
        // Once, at start; a load replaces the status line as ever.
        if (!platform_.dataFolder.isEmpty())
            window_->lblStatusDB[0]->setText(
                QStringLiteral("Datenbanken in %1")
                    .arg(QDir::toNativeSeparators(platform_.dataFolder)));
        window_->lblStatusDB[0]->setToolTip(dataFolderNotice_);
        platform_.messages.showMessage(dataFolderNotice_);
    }
}

CommandResult Application::startRecording(const QString& databaseName)
{
    frmMain& w = *window_;
    const CommandResult connected = w.bCardOnline ? CommandResult() : w.connectBoard();
    // A board that does not answer does not end the start: the database is still loaded and the
    // recorders switched on, so that readings can be recorded once a retry connects.
    if (!connected) {
        const QString text =
            QStringLiteral("%1 – neuer Versuch alle 2 s; bis dahin wird nichts aufgezeichnet.")
                .arg(connected.message);
        platform_.messages.showMessage(text);
        if (report_)
            report_(text);
        reconnect_ = platform_.timers.createTimer();
        reconnect_->setInterval(2000);
        reconnect_->setHandler([this] {
            // A board connected by a click in the meantime ends the retries just as a successful
            // attempt does.
            if (window_->bCardOnline || window_->connectBoard())
                reconnect_->setEnabled(false);
        });
        reconnect_->setEnabled(true);
    }
    CommandResult r = w.selectDatabase(databaseName);
    if (r.ok)
        r = w.loadSelectedDatabase();
    if (r.ok) {
        w.chkAnalog[0]->setChecked(true);
        w.chkAnalog[1]->setChecked(true);
        r = w.switchDigital(true);
    }
    if (r.ok)
        r = w.switchAnalog(true);
    if (!r.ok) {
        platform_.messages.showMessage(r.message);
        if (report_)
            report_(r.message);
    }
    // Tells only how the database and the recorders fared; a missing board is reported above but
    // is no failure here.
    return r;
}

Application::~Application()
{
    // reconnect_ and report_ are declared after window_ and would otherwise go first. Ending the
    // window here lets it finish its writes and close the board while every other member still
    // exists.
    window_.reset();
}
