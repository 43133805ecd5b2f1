// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/hid/HidDriver.h"

#include "board/BoardError.h"
#include "board/hid/HidapiTransport.h"

namespace board {

namespace {
// The kernel queues at most a few dozen reports; the bound only keeps a
// device that never stops answering from holding up the tick.
constexpr int kMaxReportsPerRead = 256;
// Room for a longer report than the board's, so that one is seen whole and
// ignored rather than cut to the right length.
constexpr std::size_t kReadBufferSize = 64;
} // namespace

HidDriver::HidDriver(std::unique_ptr<HidTransport> transport) : transport_(std::move(transport)) {}

HidDriver::~HidDriver()
{
    closeDevice();
}

QString HidDriver::lostText()
{
    return QStringLiteral("8055 getrennt – Verbindung verloren");
}

int32_t HidDriver::open(int32_t cardAddress)
{
    closeDevice();
    notice_.reset();
    lost_ = false;
    if (cardAddress < 0 || cardAddress > kMaxCardAddress)
        return -1;

    transport_->load();
    const auto paths = transport_->enumerate(kVendorId, uint16_t(kProductIdBase + cardAddress));
    bool noAccess = false;
    bool failed = false;
    for (const QByteArray& path : paths) {
        switch (transport_->open(path)) {
        case HidTransport::OpenResult::Opened:
            open_ = true;
            return cardAddress;
        case HidTransport::OpenResult::NoAccess:
            noAccess = true;
            break;
        case HidTransport::OpenResult::Failed:
            failed = true;
            break;
        }
    }
    if (noAccess)
        throw Error(QStringLiteral("8055 gefunden, aber kein Zugriff: udev-Regel 70-travik.rules "
                                   "installieren"));
    if (failed)
        throw Error(QStringLiteral("8055 gefunden, lässt sich aber nicht öffnen"));
    return -1;
}

void HidDriver::close()
{
    closeDevice();
    notice_.reset();
}

int32_t HidDriver::readDigital()
{
    readQueued();
    return current_.digital;
}

void HidDriver::readAnalog(int32_t& analog1, int32_t& analog2)
{
    readQueued();
    analog1 = current_.analog1;
    analog2 = current_.analog2;
}

std::optional<QString> HidDriver::noReading() const
{
    if (lost_)
        return lostText();
    if (!open_)
        return QStringLiteral("die 8055 ist nicht verbunden");
    return std::nullopt;
}

void HidDriver::readQueued()
{
    if (!open_)
        return;
    uint8_t buffer[kReadBufferSize];
    for (int i = 0; i < kMaxReportsPerRead; ++i) {
        const int n = transport_->read(buffer, sizeof buffer);
        if (n == 0)
            return;
        if (n < 0) {
            // Unplugged: all inputs inactive from now on, so nothing phantom is recorded.
            closeDevice();
            lost_ = true;
            notice_ = Notice{lostText(), true};
            return;
        }
        if (const auto in = decodeInputReport(buffer, std::size_t(n)))
            current_ = *in;
    }
}

void HidDriver::closeDevice()
{
    if (open_)
        transport_->close();
    open_ = false;
    current_ = ReportInputs();
}

std::unique_ptr<BoardDriver> makeHidDriver()
{
    return std::make_unique<HidDriver>(std::make_unique<HidapiTransport>());
}

} // namespace board
