// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "board/BoardDriver.h"
#include "board/hid/HidReport.h"
#include "board/hid/HidTransport.h"

#include <memory>

namespace board {

// The real board over USB HID. Reads never wait: each takes what the kernel
// has queued since the last one and keeps the newest report, so the polling
// tick is never stretched.
class HidDriver : public BoardDriver
{
public:
    static constexpr uint16_t kVendorId = 0x10CF;
    // Plus the card address set by the jumpers.
    static constexpr uint16_t kProductIdBase = 0x5500;
    static constexpr int32_t kMaxCardAddress = 3;

    explicit HidDriver(std::unique_ptr<HidTransport> transport);
    ~HidDriver() override;

    int32_t open(int32_t cardAddress) override;
    void close() override;
    int32_t readDigital() override;
    void readAnalog(int32_t& analog1, int32_t& analog2) override;
    std::optional<QString> noReading() const override;

    static QString lostText();

private:
    void readQueued();
    void closeDevice();

    std::unique_ptr<HidTransport> transport_;
    bool open_ = false;
    bool lost_ = false;
    ReportInputs current_;
};

// The driver over hidapi, loaded on the first connect.
std::unique_ptr<BoardDriver> makeHidDriver();

} // namespace board
