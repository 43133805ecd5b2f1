// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstdint>
#include <random>

// An SQLite VFS over the system's unix VFS, registered as the default, for the
// files under one watched folder:
//
// Power cut. Per file (per inode) it keeps the bytes as of the last sync (the
// durable image) and the writes and truncations since. Per name it keeps the
// inode the durable directory entry points to: a name made or removed counts as
// durable only once its folder was synced (the unix VFS syncs the folder on the
// first sync of a new journal or WAL and on a delete asked to be durable; the
// shim sees that through its "openDirectory" system call). A cut makes the
// shim dead: that call and every later write, sync, truncation, delete or
// creation fails, nothing more reaches the disk. Once every connection is
// closed, restoreAfterCut() puts on disk what a power cut leaves: each name
// as its durable entry says, each file exactly its durable image. The -shm
// file is never synced and holds nothing durable: it is removed or left as it
// is. With `lenient`, each unsynced write or truncation and each unsynced name
// change survives by a coin toss instead (a disk that happened to write some of
// it in any order): SQLite must cope with that too.
//
// Faults. The n-th write or sync (as chosen) under the watched folder fails
// with a given code, once or from then on until disarmed.
//
// Not thread-safe: one thread of SQLite calls, as in the tests.
class FaultVfs
{
public:
    enum Op : unsigned { Write = 1, Sync = 2, Truncate = 4 };

    // Registers the shim as the default VFS on first use: call it before the
    // first connection opens.
    static FaultVfs& instance();

    // Only files under this folder are tracked and counted; forgets all state.
    void watch(const QString& folder);

    // Writes, syncs and truncations under the folder so far.
    quint64 calls() const;
    // Files under the folder open through the shim now.
    int openFiles() const;

    // Takes what is on disk now as durable (the state after a clean shutdown).
    void markDurable();
    // Cuts the power at the n-th counted call from now (n >= 1).
    void armCut(quint64 n);
    bool cutDone() const;
    // After the cut, with every connection closed: the files as a power cut
    // leaves them; the shim works again. Returns an empty string or what failed.
    QString restoreAfterCut(std::mt19937& random, bool lenient);

    // Fails the n-th call of the kinds in ops from now with code (an SQLite
    // result code), only that one or every later one too.
    void armFault(unsigned ops, quint64 n, int code, bool sticky);
    void disarm();
    // How many calls failed through armFault since it was armed.
    int faultsHit() const;
    // Calls of the kinds in ops counted since armFault (or the last disarm).
    quint64 faultCalls() const;
    void countOnly(unsigned ops) { armFault(ops, 0, 0, false); }

private:
    FaultVfs() = default;
};
