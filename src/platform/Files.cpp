#include "platform/Files.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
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

namespace {

// Length of the valid UTF-8 sequence at b[i], 0 if there is none.
int utf8Length(const QByteArray& b, qsizetype i)
{
    const auto at = [&](qsizetype k) { return k < b.size() ? uchar(b[k]) : 0; };
    const auto cont = [](uchar c, uchar lo = 0x80, uchar hi = 0xBF) { return c >= lo && c <= hi; };
    const uchar c = at(i);
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return cont(at(i + 1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const uchar lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return cont(at(i + 1), lo, hi) && cont(at(i + 2)) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const uchar lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return cont(at(i + 1), lo, hi) && cont(at(i + 2)) && cont(at(i + 3)) ? 4 : 0;
    }
    return 0;
}

} // namespace

QString readableFileName(const QByteArray& name)
{
    QString out;
    for (qsizetype i = 0; i < name.size();) {
        const int n = utf8Length(name, i);
        if (n > 0) {
            out += QString::fromUtf8(name.mid(i, n));
            i += n;
        } else {
            out +=
                QStringLiteral("\\x") +
                QString::number(uchar(name[i]), 16).rightJustified(2, QLatin1Char('0')).toUpper();
            ++i;
        }
    }
    return out;
}

QStringList unrepresentableFileNames(const QString& folder)
{
    QStringList out;
    DIR* d = ::opendir(QFile::encodeName(folder).constData());
    if (!d)
        return out;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (QFile::encodeName(QFile::decodeName(name)) == name)
            continue;
        // What the list would leave out anyway: hidden files, side files, folders.
        struct stat st;
        if (name.startsWith('.') || isSqliteSideFile(QFile::decodeName(name)) ||
            (::fstatat(::dirfd(d), name.constData(), &st, 0) == 0 && S_ISDIR(st.st_mode)))
            continue;
        out << readableFileName(name);
    }
    ::closedir(d);
    out.sort();
    return out;
}

QString errnoCause(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("der Datenträger ist voll");
    case EACCES:
    case EPERM:
        return QStringLiteral("keine Berechtigung");
    case EROFS:
        return QStringLiteral("der Datenträger ist schreibgeschützt");
    case ENAMETOOLONG:
        return QStringLiteral("der Name ist zu lang");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("der Ordner existiert nicht");
    default:
        return QString::fromLocal8Bit(std::strerror(err));
    }
}
