// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Files.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Every failure of stat() gives nothing, also a folder on the way that may not be searched, so an
// empty result does not prove that the name is free.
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

// Results are ignored: side files are often not there, and a missing one must not stop the rest
// from being removed.
void removeWithSideFiles(const QString& path)
{
    ::unlink(QFile::encodeName(path).constData());
    // The ending goes behind the whole name: x.db has x.db-wal, not x-wal.
    for (const QString& ending : sqliteSideFileEndings())
        ::unlink(QFile::encodeName(path + ending).constData());
}

void syncFolder(const QString& folder)
{
    // Syncing a file does not make its entry in the folder durable, so the folder itself is opened
    // and synced. This is best effort: a folder that cannot be opened is passed over without a
    // report.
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
    // Reads past the end give 0, which is no continuation byte, so a sequence cut off at the end
    // of the name counts as invalid without bounds checks below.
    const auto at = [&](qsizetype k) { return k < b.size() ? uchar(b[k]) : 0; };
    const auto cont = [](uchar c, uchar lo = 0x80, uchar hi = 0xBF) { return c >= lo && c <= hi; };
    const uchar c = at(i);
    if (c < 0x80)
        return 1;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. C3 A4 gives 2;
    // a lone E4 before a dot falls to the next case and gives 0.
    if (c >= 0xC2 && c <= 0xDF)
        return cont(at(i + 1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F
        // would be a UTF-16 surrogate; neither is valid UTF-8.
        const uchar lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return cont(at(i + 1), lo, hi) && cont(at(i + 2)) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // After F0 the second byte starts at 90 to bar overlong forms; after F4 it ends at 8F,
        // since Unicode stops at U+10FFFF.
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
            // Only this one byte is escaped and the scan resumes at the next, so valid text behind
            // it stays readable: the bytes 61 E4 62 become a\xE4b.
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
    return listFolder(folder).unrepresentable;
}

namespace {

bool endsWith(const char* name, size_t length, const char* ending)
{
    const size_t n = std::strlen(ending);
    // The length is compared first, so that name + length - n never points before the name.
    return length >= n && std::memcmp(name + length - n, ending, n) == 0;
}

bool validUtf8(const QByteArray& name)
{
    for (qsizetype i = 0; i < name.size();) {
        const int n = utf8Length(name, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

} // namespace

FolderListing listFolder(const QString& folder)
{
    FolderListing out;
    DIR* d = ::opendir(QFile::encodeName(folder).constData());
    if (!d)
        return out;
    out.ok = true;
    // The leading 0 makes starts one longer than the list of names. With a.db and bc.db it ends as
    // 0, 4, 9, and name(1) is the bytes from 4 up to 9. An empty folder that could be read has
    // just the 0 and counts 0 names.
    out.starts.push_back(0);
    while (const dirent* e = ::readdir(d)) {
        const char* raw = e->d_name;
        const size_t length = std::strlen(raw);
        // The leading dot also drops the entries "." and "..".
        if (raw[0] == '.' || endsWith(raw, length, "-wal") || endsWith(raw, length, "-shm") ||
            endsWith(raw, length, "-journal"))
            continue;
        // The entry's type comes with it; only a link, or a file system that
        // does not say, needs a look at the file.
        if (e->d_type == DT_DIR)
            continue;
        // fstatat() follows links, so a link to a folder is skipped like a folder. A link to
        // nothing makes the call fail and stays in the list. The name is looked up relative to the
        // open folder, so no path has to be put together.
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(d), raw, &st, 0) == 0 && S_ISDIR(st.st_mode))
                continue;
        }
        // Wraps the entry's bytes without copying them; they belong to the directory stream, so
        // name must not be used after the next readdir().
        const QByteArray name = QByteArray::fromRawData(raw, qsizetype(length));
        if (validUtf8(name)) {
            out.bytes.append(name);
            out.starts.push_back(quint32(out.bytes.size()));
        } else {
            out.unrepresentable << readableFileName(name);
        }
    }
    ::closedir(d);
    // Only these are sorted; the valid names keep the order in which the folder gave them.
    out.unrepresentable.sort();
    return out;
}

QString errnoCause(int err)
{
    switch (err) {
    case ENOSPC:
    // A used-up quota is reported like a full disk.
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
        // strerror() answers in the encoding of the locale, hence fromLocal8Bit().
        return QString::fromLocal8Bit(std::strerror(err));
    }
}

int moveNoReplace(const QString& from, const QString& to)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // These three can mean that the call or its flag is not supported here, so another way is
    // tried. Anything else, such as EEXIST, is the final answer.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // File systems without RENAME_NOREPLACE: link() never replaces either.
    if (::link(f.constData(), t.constData()) != 0)
        return errno;
    ::unlink(f.constData());
    return 0;
}

bool startsAsSqlite(const QString& path)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a pipe.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char magic[16] = {};
    const ssize_t n = ::read(fd, magic, sizeof magic);
    ::close(fd);
    // The text has 15 characters; the 16th byte compared is the literal's closing zero, which is
    // part of the SQLite header. A file shorter than 16 bytes, an empty one included, gives false.
    return n == ssize_t(sizeof magic) && std::memcmp(magic, "SQLite format 3", 16) == 0;
}
