// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/hid/HidReport.h"

namespace board {

// Maps a raw report onto channel values through the hidreport layout; any other length is refused
// before a byte is read.
std::optional<ReportInputs> decodeInputReport(const uint8_t* data, std::size_t size)
{
    if (size != hidreport::kSize)
        return std::nullopt;
    ReportInputs in;
    const uint8_t bits = data[hidreport::kDigitalByte];
    for (std::size_t i = 0; i < hidreport::kDigitalBits.size(); ++i) {
        // 0x11 matches entries 0 and 2, giving 1 + 4 = 5.
        if (bits & hidreport::kDigitalBits[i])
            in.digital |= int32_t(1) << i;
    }
    in.analog1 = data[hidreport::kAnalog1Byte];
    in.analog2 = data[hidreport::kAnalog2Byte];
    return in;
}

} // namespace board
