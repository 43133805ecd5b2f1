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

// A name from the file system as a person can read it: valid UTF-8 as it is,
// every other byte as \xHH. Unlike QFile::decodeName it never turns two names
// into one.
QString readableFileName(const QByteArray& name);
// Names in folder that are not valid UTF-8, as readableFileName shows them:
// as text they would name another file, so they cannot be listed or opened.
QStringList unrepresentableFileNames(const QString& folder);

// The cause of a failed file operation, in German, for a message.
QString errnoCause(int err);
