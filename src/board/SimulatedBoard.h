// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "board/BoardDriver.h"
#include "board/SimInputFile.h"

#include <QDateTime>
#include <memory>

class Clock;

namespace board {

// A board for users without one: card address 0 only. Its inputs follow a
// built-in demo pattern, or a file that a person or a script writes.
class SimulatedBoard : public BoardDriver
{
public:
    // The demo pattern, timed by the clock.
    explicit SimulatedBoard(const Clock& clock);
    // Inputs from a file.
    explicit SimulatedBoard(const QString& inputFile);
    ~SimulatedBoard() override;

    int32_t open(int32_t cardAddress) override;
    void close() override;
    int32_t readDigital() override;
    void readAnalog(int32_t& analog1, int32_t& analog2) override;
    std::optional<QString> noReading() const override;

    // The demo pattern at ms milliseconds after the connect.
    static SimInputs demoInputs(int64_t ms);

private:
    const Clock* clock_ = nullptr;
    std::unique_ptr<SimInputFile> file_;
    bool open_ = false;
    qint64 openedAtMs_ = 0; // since 1970 UTC
    SimInputs current_;
};

} // namespace board
