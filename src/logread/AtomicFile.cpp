// SPDX-License-Identifier: GPL-3.0-or-later
#include "logread/AtomicFile.h"

#include "db/Dao.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace logread {

namespace {

// What a signal handler may remove: plain C strings, armed once written.
constexpr int slotCount = 4;
constexpr int namesPerSlot = 4; // the file and SQLite's three side files of it
// A slot goes from free through writing to armed and back to free. The handler acts on armed slots
// alone, so it does not use names that are still being filled in.
enum : int { slotFree, slotWriting, slotArmed };
// Fixed arrays, since a signal handler must not allocate or touch a QString. The 16 extra bytes
// hold the longest ending, "-journal" with 8 characters, and the closing zero.
struct Slot
{
    std::atomic<int> state{slotFree};
    char names[namesPerSlot][PATH_MAX + 16];
};
Slot cleanup[slotCount];

// Returns the slot's index, or -1 when the path is too long or all slots are in use. The file can
// still be written then, but the signal handler does not know it.
int reserveSlot(const QString& path)
{
    const QByteArray base = QFile::encodeName(path);
    if (base.size() > PATH_MAX)
        return -1;
    for (int i = 0; i < slotCount; ++i) {
        int expected = slotFree;
        // Claims the slot in one atomic step, so two threads cannot fill the same one.
        if (!cleanup[i].state.compare_exchange_strong(expected, slotWriting))
            continue;
        const char* endings[namesPerSlot] = {"", "-journal", "-wal", "-shm"};
        for (int k = 0; k < namesPerSlot; ++k)
            std::snprintf(cleanup[i].names[k], sizeof cleanup[i].names[k], "%s%s", base.constData(),
                          endings[k]);
        // Armed last, when all four names are complete.
        cleanup[i].state.store(slotArmed);
        return i;
    }
    return -1;
}

void releaseSlot(int i)
{
    if (i >= 0)
        cleanup[i].state.store(slotFree);
}

// Uses atomics, unlink() and signal calls, which are allowed in a handler. Side files that do not
// exist make unlink() fail, which does no harm.
extern "C" void onSignal(int sig)
{
    for (Slot& s : cleanup)
        if (s.state.load() == slotArmed)
            for (auto& name : s.names)
                ::unlink(name);
    // With the default action back in place, the raised signal ends the process, and its parent
    // sees the signal as the cause.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

QString shown(const QString& path)
{
    return QStringLiteral("„") + QDir::toNativeSeparators(path) + QStringLiteral("“");
}

bool taken(const QString& path)
{
    // lstat() does not follow links, so a link that points nowhere also counts as taken.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

void removeTemporaryFilesOnSignals()
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        std::signal(sig, onSignal);
}

AtomicFile::AtomicFile(const QString& target, Existing existing)
    : m_target(QDir::cleanPath(QFileInfo(target).absoluteFilePath())), m_existing(existing)
{
    const QString folder = QFileInfo(m_target).absolutePath();
    if (!QFileInfo(folder).isDir())
        throw dao::Error(QStringLiteral("Der Ordner %1 für %2 existiert nicht.")
                             .arg(shown(folder), shown(m_target)));
    if (existing == Existing::Refuse && taken(m_target))
        throw dao::Error(QStringLiteral("%1 gibt es bereits.").arg(shown(m_target)));
    const QString name = QFileInfo(m_target).fileName();
    // A new random name is tried when the last one, or a side file of it, exists; other errors
    // from open() end the search at once.
    for (int attempt = 0;; ++attempt) {
        // Hidden, so that Travik's file list does not offer it.
        m_temp = folder + QStringLiteral("/.%1.travik-tool-%2.tmp")
                              .arg(name.left(100))
                              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        // SQLite would take a stray journal of that name for the new file's own and might play it
        // back into it.
        bool sideFiles = false;
        for (const QString& ending : sqliteSideFileEndings())
            sideFiles = sideFiles || taken(m_temp + ending);
        if (sideFiles)
            continue;
        // Reserved before open(), so a signal right after the file appears already finds its name.
        m_slot = reserveSlot(m_temp);
        m_fd = ::open(QFile::encodeName(m_temp).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                      0666);
        if (m_fd >= 0)
            return;
        // Saved first, because the calls that follow may change errno.
        const int err = errno;
        releaseSlot(m_slot);
        m_slot = -1;
        if (err != EEXIST || attempt > 100)
            throw dao::Error(QStringLiteral("%1 kann nicht angelegt werden: %2.")
                                 .arg(shown(m_target), errnoCause(err)));
    }
}

AtomicFile::~AtomicFile()
{
    if (!m_committed)
        discard();
}

void AtomicFile::discard()
{
    // The slot is given up last: a signal during the removal still finds the names and finishes
    // the job.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    removeWithSideFiles(m_temp);
    releaseSlot(m_slot);
    m_slot = -1;
}

// Contents reach the disk before the name does, so a crash cannot leave a half-written file at the
// target. If a step before the move throws, m_committed stays false and the destructor removes the
// hidden file.
void AtomicFile::commit()
{
    if (::fsync(m_fd) != 0) {
        const int err = errno;
        throw dao::Error(QStringLiteral("%1 kann nicht vollständig geschrieben werden: %2.")
                             .arg(shown(m_target), errnoCause(err)));
    }
    if (::close(m_fd) != 0) {
        // The descriptor is gone even when close() reports an error; closing it again in discard()
        // could hit a file opened since.
        m_fd = -1;
        const int err = errno;
        throw dao::Error(QStringLiteral("%1 kann nicht vollständig geschrieben werden: %2.")
                             .arg(shown(m_target), errnoCause(err)));
    }
    m_fd = -1;
    int rc;
    if (m_existing == Existing::Replace) {
        rc = ::rename(QFile::encodeName(m_temp).constData(),
                      QFile::encodeName(m_target).constData());
        // Both branches leave 0 or an errno value in rc, so one check below serves them.
        if (rc != 0)
            rc = errno;
    } else {
        // The constructor's test for an existing target may be long out of date, so the move
        // itself must refuse to replace.
        rc = moveNoReplace(m_temp, m_target);
    }
    if (rc != 0) {
        const int err = rc;
        if (err == EEXIST)
            throw dao::Error(QStringLiteral("%1 gibt es inzwischen; es wird nicht ersetzt.")
                                 .arg(shown(m_target)));
        throw dao::Error(QStringLiteral("%1 kann nicht angelegt werden: %2.")
                             .arg(shown(m_target), errnoCause(err)));
    }
    m_committed = true;
    releaseSlot(m_slot);
    m_slot = -1;
    // The move is an entry in the folder, and it lasts through a power cut once the folder is
    // synced too.
    syncFolder(QFileInfo(m_target).absolutePath());
}

} // namespace logread
