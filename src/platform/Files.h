#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <sys/types.h>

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
