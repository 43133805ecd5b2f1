// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Channels.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace board {

// The layout of the board's 8-byte input report. Written from the board's
// published protocol facts without a board at hand: a correction found on a
// real board belongs here, and only here.
namespace hidreport {
constexpr std::size_t kSize = 8;
constexpr std::size_t kDigitalByte = 0;
// The bit of byte 0 that carries digital input 1, 2, 3, 4, 5.
constexpr std::array<uint8_t, channels::digital> kDigitalBits = {0x10, 0x20, 0x01, 0x40, 0x80};
constexpr std::size_t kAnalog1Byte = 2;
constexpr std::size_t kAnalog2Byte = 3;
} // namespace hidreport

struct ReportInputs
{
    // Bit i is digital input i + 1.
    int32_t digital = 0;
    int32_t analog1 = 0;
    int32_t analog2 = 0;
};

// The inputs of one report; nothing when it is not an input report of the
// board's length.
std::optional<ReportInputs> decodeInputReport(const uint8_t* data, std::size_t size);

} // namespace board
