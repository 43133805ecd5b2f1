// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace board {

// Something the driver wants the board status to say, outside any call's
// result: the board was lost, a simulated input file went bad or good again.
struct Notice
{
    QString text;
    // The board is gone: the window counts as disconnected.
    bool boardLost = false;
};

// The four operations of the board, as the windows use them. open() answers
// the card address or -1, and may throw board::Error (no usable driver);
// the reads never fail: without a board they answer all inputs inactive.
class BoardDriver
{
public:
    virtual ~BoardDriver() = default;
    virtual int32_t open(int32_t cardAddress) = 0;
    virtual void close() = 0;
    // Bit i is digital input i + 1.
    virtual int32_t readDigital() = 0;
    virtual void readAnalog(int32_t& analog1, int32_t& analog2) = 0;
    // Nothing when the latest reads measured the inputs; else why they did not
    // (closed, lost, unreadable input) in German. What was read then is no
    // reading, and nothing may be recorded from it.
    virtual std::optional<QString> noReading() const = 0;
    // Taken once per polling tick; must be cheap when there is nothing to say.
    virtual std::optional<Notice> takeNotice()
    {
        std::optional<Notice> n;
        n.swap(notice_);
        return n;
    }

protected:
    // What the next takeNotice() answers; a newer notice replaces an older one.
    std::optional<Notice> notice_;
};

using DriverFactory = std::function<std::unique_ptr<BoardDriver>()>;

} // namespace board
