// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/SimulatedBoard.h"

#include "platform/Clock.h"

#include <cmath>

namespace board {

SimulatedBoard::SimulatedBoard(const Clock& clock) : clock_(&clock) {}

SimulatedBoard::SimulatedBoard(const QString& inputFile)
    : file_(std::make_unique<SimInputFile>(inputFile))
{
}

SimulatedBoard::~SimulatedBoard() = default;

int32_t SimulatedBoard::open(int32_t cardAddress)
{
    if (cardAddress != 0)
        return -1;
    open_ = true;
    if (clock_)
        openedAtMs_ = clock_->msecsSinceEpoch();
    if (file_) {
        file_->poll();
        if (!file_->problem().isEmpty())
            notice_ = Notice{file_->problem() + QStringLiteral(": alle Eingänge inaktiv"), false};
    }
    return 0;
}

void SimulatedBoard::close()
{
    open_ = false;
    notice_.reset();
}

int32_t SimulatedBoard::readDigital()
{
    // The digital read comes first in every tick: the one place to look at the inputs.
    if (!open_) {
        current_ = SimInputs();
    } else if (file_) {
        if (file_->poll()) {
            notice_ = Notice{file_->problem().isEmpty()
                                 ? QStringLiteral("8055 ist Online ( 0 )")
                                 : file_->problem() + QStringLiteral(": alle Eingänge inaktiv"),
                             false};
        }
        current_ = file_->inputs();
    } else {
        current_ = demoInputs(clock_->msecsSinceEpoch() - openedAtMs_);
    }
    return current_.digital;
}

void SimulatedBoard::readAnalog(int32_t& analog1, int32_t& analog2)
{
    analog1 = current_.analog1;
    analog2 = current_.analog2;
}

std::optional<QString> SimulatedBoard::noReading() const
{
    if (!open_)
        return QStringLiteral("die 8055 ist nicht verbunden");
    if (file_ && !file_->problem().isEmpty())
        return file_->problem();
    return std::nullopt;
}

SimInputs SimulatedBoard::demoInputs(int64_t ms)
{
    if (ms < 0)
        ms = 0;
    SimInputs in;
    const int64_t s = ms / 1000;
    if ((ms / 3000) % 2 == 0)
        in.digital |= 1; // input 1: three seconds on, three off
    if (ms % 7000 < 1000)
        in.digital |= 2; // input 2: one second in seven
    if (ms % 2000 >= 1000 && ms % 2000 < 1100)
        in.digital |= 4; // input 3: a short pulse every two seconds
    if ((s / 10) % 2 == 1)
        in.digital |= 8; // input 4: ten seconds on, ten off
    if (s % 60 >= 40 && s % 60 < 45)
        in.digital |= 16; // input 5: five seconds each minute
    const double pi = 3.14159265358979323846;
    in.analog1 =
        int32_t(std::lround(127.5 + 127.5 * std::sin(2 * pi * double(ms % 20000) / 20000.0)));
    in.analog2 = int32_t((ms / 100) % 256); // a ramp over 25.6 s
    return in;
}

} // namespace board
