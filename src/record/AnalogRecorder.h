// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Channels.h"
#include "record/WriteResult.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class SelectedFile;
class ServerWrites;
class Timer;
class TimerFactory;
class modFkt;

// One analog channel as a poll read it.
struct AnalogInput
{
    bool ticked = false; // the user records this channel
    QString name;
    int32_t value = 0; // as the board gave it
};

// Records the ticked analog channels once per period of 1 to 30 s.
class AnalogRecorder
{
public:
    using Inputs = std::array<AnalogInput, channels::analog>;

    AnalogRecorder(modFkt& fkt, TimerFactory& timers, SelectedFile& selected);
    ~AnalogRecorder();

    // One call of the poll: the first while no hold-off runs writes the ticked
    // channels (when recording is on), channel 1 first, and starts the hold-off
    // anew. Each channel's record stands on its own. dbPath: the selected file,
    // empty when none is selected.
    std::vector<WriteResult> input(const Inputs& inputs, const QDateTime& at,
                                   const QString& dbPath);
    // The hold-off's end. Until a call starts the next countdown (disabling
    // and enabling the timer) nothing is left for the timer to do: it sleeps
    // instead of waking the program every period.
    void endHoldOff()
    {
        bAnaBusy = false;
        stopTimer();
    }

    // Where records for a log on a server (.pglog) go; without, they fail.
    void setServerWrites(ServerWrites* server) { server_ = server; }
    // The later result of a queued record: told once per cause, per channel.
    void settle(WriteResult& r) { failures_.apply(r, r.channel); }

    // A new period restarts a running countdown: it counts from the change.
    void setPeriod(int seconds);

    std::optional<QString> switchOn();
    void switchOff() { bAnalogActive = false; }

    Timer& holdOff() { return *timer_; }

    bool bAnaBusy = false;
    bool bAnalogActive = false;
    int16_t iMessreiheAna = 0;

private:
    void stopTimer();
    WriteResult write(const AnalogInput& in, const QDateTime& at);
    WriteResult queue(const AnalogInput& in, const QDateTime& at, const QString& dbPath, int k);

    modFkt& fkt_;
    SelectedFile& selected_;
    ServerWrites* server_ = nullptr;
    std::unique_ptr<Timer> timer_;
    FailureFilter failures_;
};
