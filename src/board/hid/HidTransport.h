// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace board {

// The few HID operations the board driver needs, so that tests can stand in
// for the USB side. One device at a time.
class HidTransport
{
public:
    enum class OpenResult {
        Opened,
        // The device node is there but this user may not open it.
        NoAccess,
        Failed,
    };

    virtual ~HidTransport() = default;

    // Makes the transport usable; called before every connect and cheap once
    // it succeeded. Throws board::Error with a German text when it cannot be.
    virtual void load() = 0;
    // The paths of the attached devices with these ids.
    virtual std::vector<QByteArray> enumerate(uint16_t vendorId, uint16_t productId) = 0;
    // Opens a path that enumerate() returned.
    virtual OpenResult open(const QByteArray& path) = 0;
    // One queued input report, without waiting: its length, 0 when none is
    // queued, -1 when the device is gone.
    virtual int read(uint8_t* data, std::size_t size) = 0;
    // Closes the open device; nothing happens when none is open.
    virtual void close() = 0;
};

} // namespace board
