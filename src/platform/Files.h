// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <sys/types.h>
#include <vector>

// The identity of a file on disk: a path that names another inode is another file.
struct FileId
{
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
    bool operator!=(const FileId& o) const { return !(*this == o); }
};

// The file the path names now (links followed); nothing when there is none.
std::optional<FileId> fileIdOf(const QString& path);

// The endings of the side files SQLite keeps next to a database file.
const QStringList& sqliteSideFileEndings();
bool isSqliteSideFile(const QString& fileName);

// Removes the file and every side file SQLite may have left next to it.
void removeWithSideFiles(const QString& path);

// Makes the names in a folder durable, not only the files' contents.
void syncFolder(const QString& folder);

// A name from the file system as a person can read it: valid UTF-8 as it is,
// every other byte as \xHH. Unlike QFile::decodeName it never turns two names
// into one.
QString readableFileName(const QByteArray& name);
// Names in folder that are not valid UTF-8, as readableFileName shows them:
// as text they would name another file, so they cannot be listed or opened.
QStringList unrepresentableFileNames(const QString& folder);

// The cause of a failed file operation, in German, for a message.
QString errnoCause(int err);

// Moves from to to, never replacing anything there: 0, or errno (EEXIST when
// the name is taken).
int moveNoReplace(const QString& from, const QString& to);

// Whether the file at path begins as an SQLite database does.
bool startsAsSqlite(const QString& path);

// What the file list shows of a folder, read in one pass without a look at
// each file: every entry but folders (links followed), hidden names and
// SQLite's side files, in the folder's own order, as valid UTF-8 one after the
// other; and the names left out for not being valid UTF-8, as
// unrepresentableFileNames gives them.
struct FolderListing
{
    bool ok = false;             // the folder could be read
    QByteArray bytes;            // the names, without separators
    std::vector<quint32> starts; // where each name begins, and where the last one ends
    QStringList unrepresentable;
    qsizetype count() const { return qsizetype(starts.empty() ? 0 : starts.size() - 1); }
    QByteArray name(qsizetype i) const
    {
        return bytes.mid(starts[size_t(i)], starts[size_t(i) + 1] - starts[size_t(i)]);
    }
};
FolderListing listFolder(const QString& folder);
