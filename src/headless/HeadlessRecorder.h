// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "db/LogFolding.h"
#include "db/modFkt.h"
#include "platform/Channels.h"
#include "record/AnalogRecorder.h"
#include "record/DigitalRecorder.h"
#include "record/SelectedFile.h"
#include "record/ServerWrites.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class Timer;
class TimerFactory;
class mod8055;

// What a user would click in the window, given at start.
struct HeadlessConfig
{
    QString dbPath;
    int32_t card = 0;
    int periodSeconds = 1;
    std::array<bool, channels::analog> analogChannels{true, true};
    bool digital = true;
    bool analog = true;
    // How often a board that is away is looked for again.
    int retryMs = 2000;
    // Only failures are logged.
    bool quiet = false;
    // A status line this often (for a terminal); 0: none.
    int statusEveryMs = 0;
    // How the board is named in the start line ("USB", "simuliert").
    QString boardKind;
};

// Records without a window: the same recorders, engine and board as the
// window, driven by the same 50 ms poll. Everything it has to say goes out as
// one line each, with an ISO 8601 time stamp and a level.
class HeadlessRecorder
{
public:
    using LineSink = std::function<void(const QString&)>;

    HeadlessRecorder(const Clock& clock, TimerFactory& timers, mod8055& board,
                     const HeadlessConfig& config, LineSink out);
    ~HeadlessRecorder();

    // Proves the log database usable, switches the recorders on and looks for
    // the board. Nothing (recording runs) or the reason it cannot start.
    std::optional<QString> start();
    // Stops everything and closes the board; the write under way has finished,
    // since the poll runs on this thread. Logs the counts.
    void stop();

    // One line as this mode writes it: time stamp with its offset, level, text.
    static QString formatLine(const QDateTime& at, const char* level, const QString& text);

    long digitalWritten() const { return digitalWritten_; }
    long analogWritten() const { return analogWritten_; }
    bool boardOnline() const { return online_; }
    // Logs what a log on a server stored since, and what it says; the
    // writer's thread has this called on this one's.
    void drainServer();
    ServerWrites& serverWrites() { return serverWrites_; }

private:
    void log(const char* level, const QString& text);
    void info(const QString& text);
    void warn(const QString& text);
    void tick();
    void lookForBoard();
    void boardAway(const QString& why);
    void handle(WriteResult r, long& count);
    void status();

    const Clock& clock_;
    mod8055& board_;
    HeadlessConfig config_;
    LineSink out_;
    modFkt fkt_;
    SelectedFile selected_;
    ServerWrites serverWrites_;
    DigitalRecorder digital_;
    AnalogRecorder analog_;
    // Where the writer's wake-up lands on this thread.
    QObject wakeContext_;
    std::unique_ptr<Timer> poll_;
    std::unique_ptr<Timer> retry_;
    std::unique_ptr<Timer> status_;
    dao::LogFolding folding_;
    QStringList names_;
    bool online_ = false;
    bool started_ = false;
    bool stopped_ = false;
    std::optional<QString> paused_;
    // Across both recorders: a cause both meet is one line, and so is its end.
    FailureFilter failures_{1 + channels::analog};
    long digitalWritten_ = 0;
    long analogWritten_ = 0;
    std::array<int32_t, channels::analog> lastValues_{};
    QDateTime lastRecord_;
};
