// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/WriteResult.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class SelectedFile;
class ServerWrites;
class Timer;
class TimerFactory;
class modFkt;

// Records digital events: at most one per hold-off of one second, with the
// channel's name, the time of the poll and the series number.
class DigitalRecorder
{
public:
    static constexpr int holdOffMs = 1000;

    DigitalRecorder(modFkt& fkt, TimerFactory& timers, SelectedFile& selected);
    ~DigitalRecorder();

    // Digital input iStelleDig + 1 read active at the poll at. The poll hands
    // every active input over in ascending order: the first one while no
    // hold-off runs is written (when recording is on) and starts the hold-off
    // anew. dbPath: the selected file, empty when none is selected.
    // Nothing when nothing was to be written.
    std::optional<WriteResult> input(int16_t iStelleDig, const QString& name, const QDateTime& at,
                                     const QString& dbPath);
    // The hold-off's end. Until a call starts the next countdown (disabling
    // and enabling the timer) nothing is left for the timer to do: it sleeps
    // instead of waking the program every second.
    void endHoldOff()
    {
        bDigBusy = false;
        stopTimer();
    }

    // Where records for a log on a server (.pglog) go; without, they fail.
    void setServerWrites(ServerWrites* server) { server_ = server; }
    // The later result of a queued record: told once per cause, as any.
    void settle(WriteResult& r) { failures_.apply(r); }

    // Raises the series number by one; refused (with the German reason) at 32767.
    std::optional<QString> switchOn();
    void switchOff() { bDigitalActive = false; }

    Timer& holdOff() { return *timer_; }

    bool bDigBusy = false;
    bool bDigitalActive = false;
    int16_t iMessreiheDig = 0;

private:
    void stopTimer();
    WriteResult write(const QString& name, const QDateTime& at, const QString& dbPath);

    modFkt& fkt_;
    SelectedFile& selected_;
    ServerWrites* server_ = nullptr;
    std::unique_ptr<Timer> timer_;
    FailureFilter failures_;
};
