// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The board's inputs and the name boxes that go with them.
namespace channels {
inline constexpr int digital = 5; // digital inputs 1 to 5: bits 0 to 4 of the mask
inline constexpr int analog = 2;  // analog channels 1 and 2
// Channel names, one per input: analog 1 and 2 first, then digital 1 to 5.
inline constexpr int names = analog + digital;

// The name of digital input i + 1 (i = 0 to 4).
inline constexpr int nameOfDigital(int i)
{
    return analog + i;
}
} // namespace channels
