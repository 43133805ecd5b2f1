// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "board/BoardError.h"
#include "board/hid/HidTransport.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <utility>

// A scripted USB side: boards plugged in by product id, reports queued as the
// kernel would queue them, an unplug, a missing library.
class FakeHidTransport : public board::HidTransport
{
public:
    struct Device
    {
        QByteArray path;
        OpenResult openResult = OpenResult::Opened;
    };

    // Script
    std::optional<QString> loadError;
    std::map<uint16_t, std::vector<Device>> devices; // by product id
    std::deque<QByteArray> queued;
    bool unplugged = false;
    // Answers every read with this report, never running dry.
    std::optional<QByteArray> endless;

    // Record
    int loads = 0;
    int reads = 0;
    int closes = 0;
    std::vector<std::pair<uint16_t, uint16_t>> enumerated;
    std::vector<QByteArray> handedOut;
    std::vector<QByteArray> opened;
    std::optional<QByteArray> openPath;

    void plug(uint16_t productId, const QByteArray& path, OpenResult result = OpenResult::Opened)
    {
        devices[productId].push_back(Device{path, result});
    }
    void queue(const QByteArray& report) { queued.push_back(report); }

    void load() override
    {
        ++loads;
        if (loadError)
            throw board::Error(*loadError);
    }
    std::vector<QByteArray> enumerate(uint16_t vendorId, uint16_t productId) override
    {
        enumerated.emplace_back(vendorId, productId);
        std::vector<QByteArray> paths;
        if (vendorId == 0x10CF && !unplugged) {
            for (const Device& d : devices[productId])
                paths.push_back(d.path);
        }
        handedOut.insert(handedOut.end(), paths.begin(), paths.end());
        return paths;
    }
    OpenResult open(const QByteArray& path) override
    {
        opened.push_back(path);
        if (openPath)
            ++doubleOpens;
        for (const auto& [pid, list] : devices) {
            for (const Device& d : list) {
                if (d.path == path) {
                    if (d.openResult == OpenResult::Opened) {
                        openPath = path;
                        queued.clear();
                    }
                    return d.openResult;
                }
            }
        }
        return OpenResult::Failed;
    }
    int read(uint8_t* data, std::size_t size) override
    {
        ++reads;
        if (!openPath || unplugged)
            return -1;
        QByteArray r;
        if (endless) {
            r = *endless;
        } else {
            if (queued.empty())
                return 0;
            r = queued.front();
            queued.pop_front();
        }
        // Like hidraw: a report longer than the buffer is cut to it.
        const std::size_t n = std::min(size, std::size_t(r.size()));
        std::memcpy(data, r.constData(), n);
        return int(n);
    }
    void close() override
    {
        ++closes;
        openPath.reset();
    }

    // Opens while a device was still open (the driver should close first).
    int doubleOpens = 0;
};
