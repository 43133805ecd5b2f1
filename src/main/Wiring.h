// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "board/BoardDriver.h"
#include "db/modFkt.h"
#include "launch/Options.h"
#include "main/frmMain.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/Timer.h"
#include "widgets/WindowMessageSink.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class mod8055;

// The program's real objects, wired together: the one place main() builds them.
class Application
{
public:
    // userDataFolder: where the databases go when the program's folder is not writable.
    // Tests may hand in virtual time and a message list; the program uses the real ones.
    // A board factory handed in replaces the one the options name.
    Application(const Options& options, const QString& programFolder, const QString& userDataFolder,
                Clock* clock = nullptr, TimerFactory* timers = nullptr,
                MessageSink* messages = nullptr, board::DriverFactory board = {});
    ~Application();

    frmMain& window() { return *window_; }
    // What --record asks for: connect, select and load the database, tick both
    // channels, switch both recorders on. Says why (and shows it) when it could
    // not; a database that cannot be used leaves the recorders off. A board that
    // does not answer is looked for again every 2 s, as no one is there to click.
    CommandResult startRecording(const QString& databaseName);
    // Where startRecording() also says what went wrong (standard error).
    void setReport(std::function<void(const QString&)> report) { report_ = std::move(report); }
    const QString& dataFolder() const { return platform_.dataFolder; }

private:
    SystemClock systemClock_;
    QtTimerFactory qtTimers_;
    WindowMessageSink windowMessages_;
    // Set while the data folder is chosen: the data goes elsewhere than expected.
    QString dataFolderNotice_;
    Platform platform_;
    std::unique_ptr<mod8055> board_;
    // Before the window, so it goes after it: the window's last writes use it.
    modFkt fkt_;
    std::unique_ptr<frmMain> window_;
    std::unique_ptr<Timer> reconnect_;
    std::function<void(const QString&)> report_;
};
