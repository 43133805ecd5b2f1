#include "platform/Files.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<FileId> fileIdOf(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

const QStringList& sqliteSideFileEndings()
{
    static const QStringList endings{QStringLiteral("-wal"), QStringLiteral("-shm"),
                                     QStringLiteral("-journal")};
    return endings;
}

bool isSqliteSideFile(const QString& fileName)
{
    for (const QString& ending : sqliteSideFileEndings())
        if (fileName.endsWith(ending))
            return true;
    return false;
}

void removeWithSideFiles(const QString& path)
{
    ::unlink(QFile::encodeName(path).constData());
    for (const QString& ending : sqliteSideFileEndings())
        ::unlink(QFile::encodeName(path + ending).constData());
}

void syncFolder(const QString& folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}
