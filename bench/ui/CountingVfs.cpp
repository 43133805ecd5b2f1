// SPDX-License-Identifier: GPL-3.0-or-later
#include "CountingVfs.h"

#include <QFile>

#include <cstring>
#include <ctime>
#include <new>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace bench {

namespace {

// A path prefix with its running totals. Files refer to a group by index, never by pointer.
struct Group
{
    std::string prefix;
    FileCounts counts;
    int delayMs = 0;
};

struct State
{
    // Null until instance() has registered the shim, so it doubles as the flag for that.
    sqlite3_vfs* real = nullptr;
    sqlite3_vfs shim{};
    // Only ever appended to: open files keep an index into it, which survives growth but would not
    // survive erasing or reordering.
    std::vector<Group> groups;
};

State& st()
{
    static State s;
    return s;
}

// SQLite allocates szOsFile bytes per file; this struct takes the front and the unix VFS's own
// file object follows directly behind it.
struct ShimFile
{
    // Has to stay the first member, because shim() casts the sqlite3_file pointer SQLite holds
    // straight to ShimFile.
    sqlite3_file base;
    sqlite3_file* real = nullptr;
    // -1 means no prefix matched: calls are passed on uncounted and undelayed.
    int group = -1;
};

ShimFile* shim(sqlite3_file* f)
{
    return reinterpret_cast<ShimFile*>(f);
}

sqlite3_file* realOf(sqlite3_file* f)
{
    return shim(f)->real;
}

FileCounts* countsOf(sqlite3_file* f)
{
    const int g = shim(f)->group;
    return g < 0 ? nullptr : &st().groups[size_t(g)].counts;
}

int xClose(sqlite3_file* f)
{
    ShimFile* sf = shim(f);
    const int rc = sf->real->pMethods ? sf->real->pMethods->xClose(sf->real) : SQLITE_OK;
    // Ends the lifetime begun by the placement new in vfsOpen. The memory belongs to SQLite and is
    // not freed here.
    sf->~ShimFile();
    return rc;
}
int xRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off)
{
    return realOf(f)->pMethods->xRead(realOf(f), buf, n, off);
}
int xWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off)
{
    const int rc = realOf(f)->pMethods->xWrite(realOf(f), buf, n, off);
    // Counted whatever rc says, so a failed write also adds its full n bytes.
    if (FileCounts* c = countsOf(f)) {
        ++c->writes;
        c->bytes += uint64_t(n);
    }
    return rc;
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    if (FileCounts* c = countsOf(f))
        ++c->truncates;
    return realOf(f)->pMethods->xTruncate(realOf(f), size);
}
int xSync(sqlite3_file* f, int flags)
{
    const int g = shim(f)->group;
    if (g >= 0) {
        Group& group = st().groups[size_t(g)];
        ++group.counts.syncs;
        if (group.delayMs > 0) {
            // tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and
            // 500000000 ns.
            timespec t{group.delayMs / 1000, long(group.delayMs % 1000) * 1000000L};
            // A signal ends nanosleep early and leaves the remaining time in t, so the loop sleeps
            // only the rest.
            while (nanosleep(&t, &t) != 0) {
            }
        }
    }
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return realOf(f)->pMethods->xFileSize(realOf(f), size);
}
int xLock(sqlite3_file* f, int l)
{
    return realOf(f)->pMethods->xLock(realOf(f), l);
}
int xUnlock(sqlite3_file* f, int l)
{
    return realOf(f)->pMethods->xUnlock(realOf(f), l);
}
int xCheckReservedLock(sqlite3_file* f, int* out)
{
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg)
{
    return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}
int xSectorSize(sqlite3_file* f)
{
    return realOf(f)->pMethods->xSectorSize(realOf(f));
}
int xDeviceCharacteristics(sqlite3_file* f)
{
    return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
}
int xShmMap(sqlite3_file* f, int pg, int sz, int extend, void volatile** p)
{
    return realOf(f)->pMethods->xShmMap(realOf(f), pg, sz, extend, p);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f)
{
    realOf(f)->pMethods->xShmBarrier(realOf(f));
}
int xShmUnmap(sqlite3_file* f, int deleteFlag)
{
    return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag);
}
int xFetch(sqlite3_file* f, sqlite3_int64 off, int amt, void** pp)
{
    return realOf(f)->pMethods->xFetch(realOf(f), off, amt, pp);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p)
{
    return realOf(f)->pMethods->xUnfetch(realOf(f), off, p);
}

// Version 3 tells SQLite that the shared-memory and fetch entries exist. Their forwarders call the
// real file's table directly, so that must have them too.
const sqlite3_io_methods shimMethods = {
    3,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    xFetch,
    xUnfetch,
};

int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    State& s = st();
    auto* sf = new (file) ShimFile;
    sf->real = reinterpret_cast<sqlite3_file*>(sf + 1);
    // Null marks the real file as not open. If xOpen fails but has set it, the file still needs
    // its xClose, which the error branch calls.
    sf->real->pMethods = nullptr;
    file->pMethods = nullptr;
    const int rc = s.real->xOpen(s.real, name, sf->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (sf->real->pMethods)
            sf->real->pMethods->xClose(sf->real);
        sf->~ShimFile();
        return rc;
    }
    // Set only after success: with null methods SQLite does not call xClose on a file that failed
    // to open.
    file->pMethods = &shimMethods;
    // The main file and its log; the index (-shm) is memory SQLite maps.
    if (name && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)))
        for (size_t g = 0; g < s.groups.size(); ++g)
            if (std::strncmp(name, s.groups[g].prefix.c_str(), s.groups[g].prefix.size()) == 0) {
                // The group is fixed at open, so addGroup must come before the database is opened.
                // A prefix ending in "messung" also takes in "messung-wal".
                sf->group = int(g);
                break;
            }
    return SQLITE_OK;
}

} // namespace

CountingVfs& CountingVfs::instance()
{
    static CountingVfs vfs;
    State& s = st();
    if (!s.real) {
        s.real = sqlite3_vfs_find("unix");
        // The copy keeps the unix functions for everything but opening, such as deleting files or
        // reading the time.
        s.shim = *s.real;
        s.shim.zName = "travik-bench-counting";
        s.shim.pNext = nullptr;
        // Room for both objects; vfsOpen places the real one at sf + 1.
        s.shim.szOsFile = int(sizeof(ShimFile)) + s.real->szOsFile;
        s.shim.xOpen = vfsOpen;
        sqlite3_vfs_register(&s.shim, 1);
    }
    return vfs;
}

int CountingVfs::addGroup(const QString& prefix)
{
    // Encoded to bytes as file names are, because vfsOpen compares it with the raw name from
    // SQLite.
    st().groups.push_back(Group{QFile::encodeName(prefix).toStdString(), {}, 0});
    return int(st().groups.size()) - 1;
}

FileCounts CountingVfs::counts(int group) const
{
    return st().groups[size_t(group)].counts;
}

// Clears the totals only; prefix and delay stay.
void CountingVfs::reset(int group)
{
    st().groups[size_t(group)].counts = FileCounts{};
}

void CountingVfs::setSyncDelayMs(int group, int ms)
{
    // xSync reads this at each call, so files already open are slowed as well.
    st().groups[size_t(group)].delayMs = ms;
}

} // namespace bench
