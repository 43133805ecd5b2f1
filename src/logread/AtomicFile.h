// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A file that appears whole at its name or not at all: written under a hidden
// name in the same folder, synced, moved into place, the folder synced.

#include <QString>

namespace logread {

class AtomicFile
{
public:
    enum class Existing { Refuse, Replace };

    // Makes the hidden file. Throws dao::Error (German) when the folder is
    // missing or not writable, or target exists and must not be replaced.
    AtomicFile(const QString& target, Existing existing);
    // Removes the hidden file (and SQLite's side files of it) unless committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const QString& target() const { return m_target; }
    const QString& temporaryPath() const { return m_temp; }
    int fd() const { return m_fd; }

    // Syncs the hidden file and moves it to target. Throws dao::Error.
    void commit();

private:
    void discard();

    QString m_target;
    QString m_temp;
    Existing m_existing;
    int m_fd = -1;
    int m_slot = -1;
    bool m_committed = false;
};

// On SIGINT, SIGTERM and SIGHUP, hidden files not yet committed are removed
// before the program ends as the signal would end it.
void removeTemporaryFilesOnSignals();

} // namespace logread
