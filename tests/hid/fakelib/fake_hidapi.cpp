// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for libhidapi-hidraw.so.0 with one scripted board, found first
// through LD_LIBRARY_PATH so that the driver's real loading path runs
// against it. Built against hidapi's own header, so the driver's
// declarations of the same interface are checked too.
#include <hidapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

struct hid_device_
{
    std::string path;
};

namespace {

struct Board
{
    unsigned short productId;
    std::string path;
};

std::vector<Board> boards;
std::vector<std::string> enumerated;
hid_device* openDevice = nullptr;
std::deque<std::vector<unsigned char>> queued;
bool unplugged = false;
int openHandles = 0;
int foreignOpens = 0;
int waitingReads = 0;
int inits = 0;

} // namespace

extern "C" {

// Script and record, called by the test.
void fakehid_reset()
{
    boards.clear();
    enumerated.clear();
    queued.clear();
    unplugged = false;
    foreignOpens = 0;
    waitingReads = 0;
}
void fakehid_plug(unsigned short productId, const char* path)
{
    boards.push_back(Board{productId, path});
    unplugged = false;
}
void fakehid_unplug()
{
    boards.clear();
    unplugged = true;
}
void fakehid_queue(const unsigned char* data, int size)
{
    queued.emplace_back(data, data + size);
}
int fakehid_open_handles()
{
    return openHandles;
}
int fakehid_foreign_opens()
{
    return foreignOpens;
}
int fakehid_waiting_reads()
{
    return waitingReads;
}
int fakehid_inits()
{
    return inits;
}

// The hidapi functions the driver calls.
int hid_init(void)
{
    ++inits;
    return 0;
}

struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    hid_device_info* head = nullptr;
    for (auto it = boards.rbegin(); it != boards.rend(); ++it) {
        if (vendor_id != 0x10CF || (product_id != 0 && product_id != it->productId))
            continue;
        auto* d = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        d->path = strdup(it->path.c_str());
        d->vendor_id = 0x10CF;
        d->product_id = it->productId;
        d->bus_type = HID_API_BUS_USB;
        d->next = head;
        head = d;
        enumerated.push_back(it->path);
    }
    return head;
}

void hid_free_enumeration(struct hid_device_info* devs)
{
    while (devs) {
        hid_device_info* next = devs->next;
        // Spoil the text, so that a path used after this is not found.
        std::memset(devs->path, 'X', std::strlen(devs->path));
        std::free(devs->path);
        std::free(devs);
        devs = next;
    }
}

hid_device* hid_open_path(const char* path)
{
    if (std::find(enumerated.begin(), enumerated.end(), path) == enumerated.end()) {
        ++foreignOpens;
        return nullptr;
    }
    const bool present =
        std::any_of(boards.begin(), boards.end(), [&](const Board& b) { return b.path == path; });
    if (!present)
        return nullptr;
    ++openHandles;
    openDevice = new hid_device{path};
    queued.clear();
    return openDevice;
}

int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    if (milliseconds != 0)
        ++waitingReads;
    if (dev != openDevice || unplugged)
        return -1;
    if (queued.empty())
        return 0;
    const std::vector<unsigned char> r = queued.front();
    queued.pop_front();
    const size_t n = std::min(length, r.size());
    std::memcpy(data, r.data(), n);
    return int(n);
}

void hid_close(hid_device* dev)
{
    if (!dev)
        return;
    if (dev == openDevice)
        openDevice = nullptr;
    --openHandles;
    delete dev;
}

} // extern "C"
