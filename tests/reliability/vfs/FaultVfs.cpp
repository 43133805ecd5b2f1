// SPDX-License-Identifier: GPL-3.0-or-later
#include "FaultVfs.h"

#include <QDirIterator>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <new>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One unsynced change to a file. For a write, offset is where data starts, so offset 4096 with 512
// bytes covers bytes 4096 to 4607. For a truncation, data stays empty.
struct Change
{
    bool truncate = false;
    qint64 offset = 0; // the new size for a truncation
    QByteArray data;
};

// Shared by the name entry and every handle open on the file. Deleting the name therefore leaves a
// handle with a valid record. pending keeps the order of the calls, because overlapping changes
// give different bytes in another order.
struct Inode
{
    // Compared with stat() at each open to notice that another file has taken the same name. It is
    // 0 if stat() failed.
    ino_t ino = 0;
    QByteArray durable;
    std::vector<Change> pending;
};
using InodePtr = std::shared_ptr<Inode>;

// A name in a folder: the file it names now, and the one its durable entry names.
struct Name
{
    // Null once the name is deleted.
    InodePtr current;
    // Null while a new name has not reached the disk; it then differs from current.
    InodePtr durable;
};

// base must stay the first member: SQLite holds only a sqlite3_file pointer, and shim() casts it
// back to this type. The unix VFS's own file object lies directly behind this struct in the same
// block.
struct ShimFile
{
    sqlite3_file base;
    sqlite3_file* real = nullptr;
    InodePtr inode;
    bool tracked = false;
};

struct State
{
    sqlite3_vfs* real = nullptr;
    sqlite3_vfs shim{};
    sqlite3_syscall_ptr realOpenDirectory = nullptr;
    std::string root; // with a trailing '/'
    std::map<std::string, Name> names;
    // Counts gated calls until a cut; calls refused after it are not added.
    quint64 calls = 0;
    int open = 0;
    bool dead = false;
    // An absolute value of calls, not a distance; 0 means that no cut is armed.
    quint64 cutAt = 0;
    unsigned faultOps = 0;
    // 0 lets faultCount run without failing a call, which is what countOnly() uses.
    quint64 faultN = 0;
    quint64 faultCount = 0;
    int faultCode = 0;
    bool sticky = false;
    int hits = 0;
};

State& st()
{
    static State s;
    return s;
}

// The trailing slash in root keeps sibling folders out: with root "/tmp/a/", "/tmp/a/x" matches
// and "/tmp/ab/x" does not. A null path, which SQLite passes for temporary files, and an empty
// root match nothing.
bool tracked(const char* path)
{
    const State& s = st();
    return path && !s.root.empty() && std::strncmp(path, s.root.c_str(), s.root.size()) == 0;
}

std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Replays one change on an image in memory. A gap is filled with zeros, as in a real file: 4 bytes
// written at offset 20 of a 10-byte image give 24 bytes, with bytes 10 to 19 zero.
void apply(QByteArray& image, const Change& c)
{
    if (c.truncate) {
        image.resize(c.offset, '\0');
        return;
    }
    const qint64 end = c.offset + c.data.size();
    if (end > image.size())
        image.resize(end, '\0');
    std::memcpy(image.data() + c.offset, c.data.constData(), size_t(c.data.size()));
}

// Folds the pending changes into the durable image, oldest first so that later writes win. The
// list must then be emptied, or a later sync would replay old bytes over newer ones.
void makeDurable(Inode& inode)
{
    for (const Change& c : inode.pending)
        apply(inode.durable, c);
    inode.pending.clear();
}

int failureOf(unsigned op)
{
    switch (op) {
    case FaultVfs::Write:
        return SQLITE_IOERR_WRITE;
    case FaultVfs::Sync:
        return SQLITE_IOERR_FSYNC;
    default:
        return SQLITE_IOERR_TRUNCATE;
    }
}

// SQLITE_OK when the call may go ahead.
int gate(unsigned op)
{
    State& s = st();
    // A dead shim refuses before anything is counted, so neither calls nor faultCount moves after
    // the cut.
    if (s.dead)
        return failureOf(op);
    ++s.calls;
    // With calls at 10, armCut(3) sets cutAt to 13: two calls pass and the third fails, without
    // reaching the disk. That call returns before the fault counter sees it.
    if (s.cutAt != 0 && s.calls >= s.cutAt) {
        s.dead = true;
        s.cutAt = 0;
        return failureOf(op);
    }
    if (s.faultOps & op) {
        ++s.faultCount;
        // With faultN 2, only the second matching call fails; if sticky is set, the third and
        // later ones fail too.
        if (s.faultN != 0 && (s.faultCount == s.faultN || (s.sticky && s.faultCount > s.faultN))) {
            ++s.hits;
            return s.faultCode;
        }
    }
    return SQLITE_OK;
}

ShimFile* shim(sqlite3_file* f)
{
    return reinterpret_cast<ShimFile*>(f);
}

sqlite3_file* realOf(sqlite3_file* f)
{
    return shim(f)->real;
}

// SQLite owns the memory, so the destructor is called by hand and nothing is freed. It drops this
// handle's share of the Inode; the entry in names can still keep the unsynced changes for
// restoreAfterCut().
int xClose(sqlite3_file* f)
{
    ShimFile* sf = shim(f);
    const int rc = sf->real->pMethods ? sf->real->pMethods->xClose(sf->real) : SQLITE_OK;
    if (sf->tracked)
        --st().open;
    sf->~ShimFile();
    return rc;
}

int xRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off)
{
    return realOf(f)->pMethods->xRead(realOf(f), buf, n, off);
}

// The gate comes before the real write, so a refused call changes neither the disk nor the record.
int xWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off)
{
    ShimFile* sf = shim(f);
    if (sf->tracked) {
        if (const int rc = gate(FaultVfs::Write))
            return rc;
    }
    const int rc = sf->real->pMethods->xWrite(sf->real, buf, n, off);
    // Recorded only after the real write succeeded. QByteArray copies the bytes here, because the
    // buffer belongs to SQLite and is valid only during the call.
    if (rc == SQLITE_OK && sf->tracked)
        sf->inode->pending.push_back(
            Change{false, off, QByteArray(static_cast<const char*>(buf), n)});
    return rc;
}

int xTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    ShimFile* sf = shim(f);
    if (sf->tracked) {
        if (const int rc = gate(FaultVfs::Truncate))
            return rc;
    }
    const int rc = sf->real->pMethods->xTruncate(sf->real, size);
    // Queued among the writes, since a truncation before or after a write leaves different bytes.
    if (rc == SQLITE_OK && sf->tracked)
        sf->inode->pending.push_back(Change{true, size, {}});
    return rc;
}

// Settles the whole inode, including writes made through other handles on the same file. If the
// gate or the real sync fails, the changes stay pending and can still be lost in a cut.
int xSync(sqlite3_file* f, int flags)
{
    ShimFile* sf = shim(f);
    if (sf->tracked) {
        if (const int rc = gate(FaultVfs::Sync))
            return rc;
    }
    const int rc = sf->real->pMethods->xSync(sf->real, flags);
    if (rc == SQLITE_OK && sf->tracked)
        makeDurable(*sf->inode);
    return rc;
}

// This and the following forwarders must pass the inner file, not f: the unix methods cast their
// argument to their own struct. They are neither gated nor counted.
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
// The unix VFS opens the -shm file by itself, not through vfsOpen(), so that file gets no entry in
// names.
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

// The entries are positional and must follow the order of sqlite3_io_methods. Version 3 tells
// SQLite that the shared-memory and the fetch methods are present.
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

// The file's bytes through the handle just opened: another descriptor on the
// file would drop the process's locks on it when closed.
QByteArray readAll(sqlite3_file* real)
{
    sqlite3_int64 size = 0;
    if (real->pMethods->xFileSize(real, &size) != SQLITE_OK || size <= 0)
        return {};
    QByteArray bytes(qsizetype(size), '\0');
    if (real->pMethods->xRead(real, bytes.data(), int(size), 0) != SQLITE_OK)
        return {};
    return bytes;
}

// Builds the shim in SQLite's buffer, opens the real file behind it, then ties a watched file to
// its Inode. A file opened again under the same inode number keeps its record, pending changes
// included.
int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    State& s = st();
    auto* sf = new (file) ShimFile;
    sf->real = reinterpret_cast<sqlite3_file*>(sf + 1);
    sf->real->pMethods = nullptr;
    // SQLite calls xClose after a failed open only if pMethods is set. It stays null until
    // success, so the error paths below must clean up themselves.
    file->pMethods = nullptr;
    const bool watched = tracked(name);
    struct stat before;
    // Asked before the real open, which may create the file and hide that it is new.
    const bool existed = watched && ::stat(name, &before) == 0;
    // After a cut, existing files may still be opened, but creating one would change the disk.
    if (watched && s.dead && !existed) {
        sf->~ShimFile();
        return SQLITE_CANTOPEN;
    }
    const int rc = s.real->xOpen(s.real, name, sf->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        // The real VFS can fail and still leave methods set, in which case its file has to be
        // closed.
        if (sf->real->pMethods)
            sf->real->pMethods->xClose(sf->real);
        sf->~ShimFile();
        return rc;
    }
    file->pMethods = &shimMethods;
    if (!watched)
        return SQLITE_OK;
    sf->tracked = true;
    ++s.open;
    struct stat now;
    const ino_t ino = ::stat(name, &now) == 0 ? now.st_ino : 0;
    Name& n = s.names[name];
    if (!existed) {
        // Made now: the name is durable only once its folder is synced.
        n.current = std::make_shared<Inode>();
        n.current->ino = ino;
    } else if (!n.current || n.current->ino != ino) {
        // First seen, or made outside SQLite: taken as durable as it is.
        n.current = std::make_shared<Inode>();
        n.current->ino = ino;
        // The bytes already on disk become the base on which later writes are replayed.
        n.current->durable = readAll(sf->real);
        n.durable = n.current;
    }
    sf->inode = n.current;
    return SQLITE_OK;
}

// Drops only the current side of the name. A missing file is treated the same way, as the name is
// gone in both cases.
int vfsDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    State& s = st();
    const bool watched = tracked(name);
    if (watched && s.dead)
        return SQLITE_IOERR_DELETE;
    const int rc = s.real->xDelete(s.real, name, syncDir);
    if (watched && (rc == SQLITE_OK || rc == SQLITE_IOERR_DELETE_NOENT)) {
        auto it = s.names.find(name);
        if (it != s.names.end())
            it->second.current.reset();
    }
    return rc;
}

// The unix VFS opens a folder only to sync it, right after.
int shimOpenDirectory(const char* fileName, int* fd)
{
    // Replaces a system call of the unix VFS itself, so it also runs for files outside the watched
    // folder; tracked() filters those. One folder sync settles all names directly in that folder,
    // not just fileName.
    State& s = st();
    const int rc = reinterpret_cast<int (*)(const char*, int*)>(s.realOpenDirectory)(fileName, fd);
    if (rc == SQLITE_OK && tracked(fileName)) {
        const std::string folder = parentOf(fileName);
        for (auto& [path, n] : s.names)
            if (parentOf(path) == folder)
                n.durable = n.current;
    }
    return rc;
}

// Replaces the whole content. Problems are appended to the text, so that one failure does not stop
// the other files from being restored.
void writeFile(const std::string& path, const QByteArray& bytes, QString* problem)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *problem += QStringLiteral("cannot restore %1: %2; ")
                        .arg(QString::fromStdString(path), QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    if (::write(fd, bytes.constData(), size_t(bytes.size())) != ssize_t(bytes.size()))
        *problem += QStringLiteral("short write restoring %1; ").arg(QString::fromStdString(path));
    ::close(fd);
}

} // namespace

FaultVfs& FaultVfs::instance()
{
    static FaultVfs vfs;
    State& s = st();
    // Registration runs once; a second run would save shimOpenDirectory as the real call and make
    // it call itself.
    if (!s.real) {
        s.real = sqlite3_vfs_find("unix");
        Q_ASSERT(s.real);
        // Copying the unix VFS keeps its other functions, such as locking setup and path handling;
        // only open and delete are replaced.
        s.shim = *s.real;
        s.shim.zName = "travik-faultvfs";
        s.shim.pNext = nullptr;
        // SQLite allocates this many bytes per file: the shim first, then the real object that
        // vfsOpen() places at sf + 1.
        s.shim.szOsFile = int(sizeof(ShimFile)) + s.real->szOsFile;
        s.shim.xOpen = vfsOpen;
        s.shim.xDelete = vfsDelete;
        s.realOpenDirectory = s.real->xGetSystemCall(s.real, "openDirectory");
        Q_ASSERT(s.realOpenDirectory);
        s.real->xSetSystemCall(s.real, "openDirectory",
                               reinterpret_cast<sqlite3_syscall_ptr>(shimOpenDirectory));
        sqlite3_vfs_register(&s.shim, 1);
    }
    return vfs;
}

// Call it with no watched file open: handles opened earlier keep their Inode, but names no longer
// lists it.
void FaultVfs::watch(const QString& folder)
{
    State& s = st();
    s.root = QFile::encodeName(folder).toStdString();
    if (s.root.empty() || s.root.back() != '/')
        s.root += '/';
    s.names.clear();
    s.dead = false;
    s.cutAt = 0;
    disarm();
}

quint64 FaultVfs::calls() const
{
    return st().calls;
}

int FaultVfs::openFiles() const
{
    return st().open;
}

// A deleted name has a null current, so its removal becomes durable as well.
void FaultVfs::markDurable()
{
    for (auto& [path, n] : st().names) {
        if (n.current)
            makeDurable(*n.current);
        n.durable = n.current;
    }
}

// Relative to the running counter, so calls made earlier do not matter.
void FaultVfs::armCut(quint64 n)
{
    st().cutAt = st().calls + n;
}

bool FaultVfs::cutDone() const
{
    return st().dead;
}

// Rewrites the folder from the records. With files still open it returns at once, changes nothing
// and leaves the shim dead.
QString FaultVfs::restoreAfterCut(std::mt19937& random, bool lenient)
{
    State& s = st();
    if (s.open != 0)
        return QStringLiteral("%1 files still open at the cut").arg(s.open);
    auto coin = [&] { return (random() & 1u) != 0; };
    QString problem;
    for (auto& [path, n] : s.names) {
        InodePtr entry = n.durable;
        // Without lenient the durable entry decides. Otherwise a name whose two sides differ takes
        // either one, so a new file may appear or a deleted one come back.
        if (lenient && n.durable != n.current && coin())
            entry = n.current;
        // No entry means the name must not exist after the cut; that it is already absent is no
        // error.
        if (!entry) {
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                problem += QStringLiteral("cannot remove %1; ").arg(QString::fromStdString(path));
            continue;
        }
        // Works on a copy. With three pending writes and tosses of yes, no, yes, the first and
        // third are applied in that order and the second is lost.
        QByteArray image = entry->durable;
        if (lenient)
            for (const Change& c : entry->pending)
                if (coin())
                    apply(image, c);
        writeFile(path, image, &problem);
    }
    // The wal-index is rebuilt from the log by the first connection: any state will do.
    QDirIterator it(QFile::decodeName(QByteArray::fromStdString(s.root)),
                    QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (f.endsWith(QLatin1String("-shm")) && coin())
            QFile::remove(f);
    }
    // Forgetting the names makes the next open read each restored file afresh and take it as
    // durable.
    s.names.clear();
    s.dead = false;
    s.cutAt = 0;
    return problem;
}

void FaultVfs::armFault(unsigned ops, quint64 n, int code, bool sticky)
{
    State& s = st();
    s.faultOps = ops;
    s.faultN = n;
    s.faultCount = 0;
    s.faultCode = code;
    s.sticky = sticky;
    s.hits = 0;
}

// hits is kept, so faultsHit() can still be read after disarming.
void FaultVfs::disarm()
{
    State& s = st();
    s.faultN = 0;
    s.sticky = false;
}

int FaultVfs::faultsHit() const
{
    return st().hits;
}

quint64 FaultVfs::faultCalls() const
{
    return st().faultCount;
}
