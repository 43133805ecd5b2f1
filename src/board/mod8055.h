// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "board/BoardDriver.h"

#include <cstdint>
#include <memory>
#include <optional>

// The board's driver calls. The driver chosen at start is made on the first
// call, not before, so the program starts without it.
class mod8055
{
public:
    explicit mod8055(board::DriverFactory factory);
    ~mod8055();

    // The card address, or -1 when no board answers. Throws board::Error when
    // there is no usable driver.
    int32_t OpenDevice(int32_t cardAddress);
    // Also when nothing is open; never throws.
    void CloseDevice();
    int32_t ReadAllDigital();
    void ReadAllAnalog(int32_t& analog1, int32_t& analog2);
    std::optional<board::Notice> takeNotice();
    // Why the latest reads measured nothing; nothing when they measured the inputs.
    std::optional<QString> noReading() const;

    bool isBound() const { return driver_ != nullptr; }

private:
    board::BoardDriver& driver();

    board::DriverFactory factory_;
    std::unique_ptr<board::BoardDriver> driver_;
};
