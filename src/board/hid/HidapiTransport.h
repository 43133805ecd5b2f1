// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "board/hid/HidTransport.h"

#include <QLibrary>
#include <QString>
#include <memory>

namespace board {

// hidapi's hidraw backend, loaded at run time rather than linked, so that the
// program starts and works without it.
class HidapiTransport : public HidTransport
{
public:
    static constexpr const char* kLibrary = "libhidapi-hidraw.so.0";
    static constexpr const char* kPackage = "libhidapi-hidraw0";

    // The library to load; other names only for tests.
    explicit HidapiTransport(const QString& library = QString::fromLatin1(kLibrary));
    ~HidapiTransport() override;

    void load() override;
    std::vector<QByteArray> enumerate(uint16_t vendorId, uint16_t productId) override;
    OpenResult open(const QByteArray& path) override;
    int read(uint8_t* data, std::size_t size) override;
    void close() override;

private:
    struct Api;

    QLibrary library_;
    std::unique_ptr<Api> api_;
    void* device_ = nullptr;
};

} // namespace board
