// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <cstdint>

// Colours as the windows name them: 24 bits with red in the low byte.
namespace vbcolor {
constexpr uint32_t Red = 255;
constexpr uint32_t DarkRed = 192;
constexpr uint32_t Green = 65280;
constexpr uint32_t White = 16777215;
constexpr uint32_t Yellow = 65535;
constexpr uint32_t Black = 0;

inline QColor toQColor(uint32_t c)
{
    return QColor(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff));
}
inline uint32_t fromQColor(const QColor& c)
{
    return uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16);
}
} // namespace vbcolor
