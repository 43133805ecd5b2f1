#include "main/Wiring.h"

#include "board/mod8055.h"
#include "main/frmMain.h"

#include <QCheckBox>

Application::Application(const Options& options, const QString& programFolder,
                         const QString& userDataFolder, Clock* clock, TimerFactory* timers,
                         MessageSink* messages)
    : platform_{clock ? *clock : systemClock_, timers ? *timers : qtTimers_,
                messages ? *messages : windowMessages_,
                programDataFolder(programFolder, userDataFolder)}
{
    board_ = std::make_unique<mod8055>(driverFactory(options, platform_.clock));
    window_ = std::make_unique<frmMain>(platform_, *board_, fkt_);
    windowMessages_.setParent(window_.get());
}

CommandResult Application::startRecording(const QString& databaseName)
{
    frmMain& w = *window_;
    CommandResult r;
    if (!w.bCardOnline)
        r = w.connectBoard();
    if (r.ok)
        r = w.selectDatabase(databaseName);
    if (r.ok)
        r = w.loadSelectedDatabase();
    if (r.ok) {
        w.chkAnalog[0]->setChecked(true);
        w.chkAnalog[1]->setChecked(true);
        r = w.switchDigital(true);
    }
    if (r.ok)
        r = w.switchAnalog(true);
    if (!r.ok)
        platform_.messages.showMessage(r.message);
    return r;
}

Application::~Application()
{
    window_.reset();
}
