// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/hid/HidapiTransport.h"

#include "board/BoardError.h"

#include <cerrno>
#include <memory>
#include <unistd.h>

namespace board {

namespace {

// hidapi's C interface, as documented for 0.13; declared here because the
// library is not linked and its header need not be installed.
struct HidDevice; // hid_device, opaque

// Reaches USB HID devices through function pointers looked up at run time. load() fills api_,
// without which enumerate() finds no paths and open() fails. open() keeps the one handle in
// device_, read() polls it and close() releases it. This struct mirrors the library's list node,
// so the order and types of its fields must match what the library writes.
struct HidDeviceInfo
{
    char* path;
    unsigned short vendorId;
    unsigned short productId;
    wchar_t* serialNumber;
    unsigned short releaseNumber;
    wchar_t* manufacturerString;
    wchar_t* productString;
    unsigned short usagePage;
    unsigned short usage;
    int interfaceNumber;
    HidDeviceInfo* next;
    int busType; // since 0.13; never read, older libraries lack it
};

using HidInitFn = int (*)();
using HidEnumerateFn = HidDeviceInfo* (*)(unsigned short, unsigned short);
using HidFreeEnumerationFn = void (*)(HidDeviceInfo*);
using HidOpenPathFn = HidDevice* (*)(const char*);
using HidReadTimeoutFn = int (*)(HidDevice*, unsigned char*, std::size_t, int);
using HidCloseFn = void (*)(HidDevice*);

} // namespace

struct HidapiTransport::Api
{
    HidEnumerateFn enumerate = nullptr;
    HidFreeEnumerationFn freeEnumeration = nullptr;
    HidOpenPathFn openPath = nullptr;
    HidReadTimeoutFn readTimeout = nullptr;
    HidCloseFn close = nullptr;
};

HidapiTransport::HidapiTransport(const QString& library) : library_(library) {}

HidapiTransport::~HidapiTransport()
{
    // device_ is a raw pointer that no member destructor would release, and api_ is still alive
    // while this body runs.
    close();
    // The library stays loaded: unloading it at exit gains nothing.
}

void HidapiTransport::load()
{
    if (api_)
        return;
    const QString lib = QString::fromLatin1(kLibrary);
    const QString package = QString::fromLatin1(kPackage);
    if (!library_.isLoaded() && !library_.load()) {
        throw Error(QStringLiteral("%1 fehlt – bitte Paket %2 installieren").arg(lib, package));
    }

    // Throws at the first missing symbol, so the casts below never get a null pointer.
    auto resolve = [&](const char* name) {
        QFunctionPointer f = library_.resolve(name);
        if (!f) {
            throw Error(QStringLiteral("%1 unbrauchbar (%2 fehlt) – Paket %3 prüfen")
                            .arg(lib, QString::fromLatin1(name), package));
        }
        return f;
    };
    auto init = reinterpret_cast<HidInitFn>(resolve("hid_init"));
    auto api = std::make_unique<Api>();
    api->enumerate = reinterpret_cast<HidEnumerateFn>(resolve("hid_enumerate"));
    api->freeEnumeration = reinterpret_cast<HidFreeEnumerationFn>(resolve("hid_free_enumeration"));
    api->openPath = reinterpret_cast<HidOpenPathFn>(resolve("hid_open_path"));
    api->readTimeout = reinterpret_cast<HidReadTimeoutFn>(resolve("hid_read_timeout"));
    api->close = reinterpret_cast<HidCloseFn>(resolve("hid_close"));
    if (init() != 0)
        throw Error(QStringLiteral("USB-HID nicht verfügbar (hid_init schlug fehl)"));
    // Set last: a throw above leaves api_ null, so the next load() tries everything again.
    api_ = std::move(api);
}

std::vector<QByteArray> HidapiTransport::enumerate(uint16_t vendorId, uint16_t productId)
{
    std::vector<QByteArray> paths;
    if (!api_)
        return paths;
    HidDeviceInfo* devices = api_->enumerate(vendorId, productId);
    for (const HidDeviceInfo* d = devices; d; d = d->next) {
        // hidapi takes an id of 0 as a wildcard; comparing again keeps exact matches only. The
        // path is copied because the list is freed below.
        if (d->path && d->vendorId == vendorId && d->productId == productId)
            paths.emplace_back(d->path);
    }
    api_->freeEnumeration(devices);
    return paths;
}

HidTransport::OpenResult HidapiTransport::open(const QByteArray& path)
{
    close();
    if (!api_)
        return OpenResult::Failed;
    // hidapi only says that it failed; the node itself tells whether a
    // permission is missing.
    errno = 0;
    device_ = api_->openPath(path.constData());
    if (device_)
        return OpenResult::Opened;
    // errno counts only if access() itself fails: a node that has vanished gives ENOENT and so
    // ends as Failed, not NoAccess.
    if (::access(path.constData(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
        return OpenResult::NoAccess;
    return OpenResult::Failed;
}

int HidapiTransport::read(uint8_t* data, std::size_t size)
{
    // Without a handle the answer is the same as for a device that is gone, not 0, which would
    // mean an empty queue.
    if (!device_)
        return -1;
    // Timeout 0: answer at once with whatever is queued.
    const int n = api_->readTimeout(static_cast<HidDevice*>(device_), data, size, 0);
    return n < 0 ? -1 : n;
}

void HidapiTransport::close()
{
    if (device_ && api_)
        api_->close(static_cast<HidDevice*>(device_));
    // Cleared so that a repeated close, as from open() or the destructor, does not release the
    // handle twice.
    device_ = nullptr;
}

} // namespace board
