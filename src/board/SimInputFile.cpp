// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/SimInputFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace board {

namespace {

// Turns a small text file into simulated board inputs and notices when that file changes. The
// parser walks one pointer through the text, and each helper moves it past what it has consumed.
// SimInputFile loads once when built; after that poll() compares file metadata and calls load()
// only on a difference. Each load leaves either parsed inputs with an empty problem, or zero
// inputs with a German text saying why.
bool parseInt(const char*& p, const char* end, int32_t& out)
{
    const char* start = p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    int64_t v = 0;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        // Checked at every digit, so v cannot overflow however long the number is. One past
        // INT32_MAX is let through here because -2147483648 is valid; without the minus sign the
        // range check below rejects it.
        if (v > int64_t(INT32_MAX) + 1) {
            p = start;
            return false;
        }
        ++p;
    }
    if (p == digits)
        return false;
    if (negative)
        v = -v;
    if (v > INT32_MAX || v < INT32_MIN)
        return false;
    out = int32_t(v);
    return true;
}

void skipBlanks(const char*& p, const char* end)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
}

} // namespace

std::optional<SimInputs> parseSimInputs(const QByteArray& text)
{
    const char* p = text.constData();
    const char* end = p + text.size();
    SimInputs in;
    int32_t* fields[] = {&in.digital, &in.analog1, &in.analog2};
    for (int i = 0; i < 3; ++i) {
        const char* before = p;
        skipBlanks(p, end);
        // Without this, "5+7 1" would pass as 5, 7 and 1, because a sign can start the next number
        // directly.
        if (i > 0 && p == before)
            return std::nullopt; // numbers must be separated
        if (!parseInt(p, end, *fields[i]))
            return std::nullopt;
    }
    skipBlanks(p, end);
    if (p < end && *p == '\r')
        ++p;
    if (p < end && *p == '\n')
        ++p;
    // The whole text must be used up, so a second line or a fourth number makes it invalid.
    if (p != end)
        return std::nullopt;
    // The board measures 8 bits: another value was never measured.
    for (int32_t a : {in.analog1, in.analog2})
        if (a < 0 || a > 255)
            return std::nullopt;
    return in;
}

// path_ is declared before nativePath_ and so is initialised first; the encoding reads the member,
// as the parameter has been moved from.
SimInputFile::SimInputFile(QString path)
    : path_(std::move(path)), nativePath_(QFile::encodeName(path_))
{
    load();
}

bool SimInputFile::poll()
{
    struct stat st;
    const bool ok = ::stat(nativePath_.constData(), &st) == 0;
    // A file that is still missing counts as unchanged. The change time also catches a rewrite
    // that keeps the size and puts the old modification time back.
    if (ok == statValid_ &&
        (!ok || (st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == size_ &&
                 int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == mtimeNs_ &&
                 int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec == ctimeNs_)))
        return false;
    // Kept for comparison, so a file saved again with the same numbers is re-read but reported as
    // unchanged.
    const SimInputs before = inputs_;
    const QString problemBefore = problem_;
    load();
    return !(before == inputs_) || problemBefore != problem_;
}

void SimInputFile::load()
{
    struct stat st;
    // The metadata is taken before the content: a write that lands during the read then shows up
    // as a difference at the next poll.
    statValid_ = ::stat(nativePath_.constData(), &st) == 0;
    if (statValid_) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        size_ = st.st_size;
        mtimeNs_ = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        ctimeNs_ = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
    // Reset first, so every early return below leaves all inputs at zero instead of the previous
    // values.
    inputs_ = SimInputs();
    if (!statValid_) {
        problem_ = QStringLiteral("Eingabedatei %1 fehlt").arg(path_);
        return;
    }
    // Opening a FIFO waits for a writer and a device may do anything: the
    // polling tick reads regular files only.
    const QString notRegular =
        QStringLiteral("Eingabedatei %1 ist keine gewöhnliche Datei").arg(path_);
    if (!S_ISREG(st.st_mode)) {
        problem_ = notRegular;
        return;
    }
    // O_NONBLOCK and the type checked again on what was opened: something else
    // may have been put at the path in between.
    const int fd = ::open(nativePath_.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        problem_ = QStringLiteral("Eingabedatei %1 fehlt").arg(path_);
        return;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        problem_ = notRegular;
        return;
    }
    // A line of three numbers; a much longer file is not one.
    char buffer[257];
    ssize_t total = 0;
    while (total < ssize_t(sizeof buffer)) {
        const ssize_t n = ::read(fd, buffer + total, sizeof buffer - size_t(total));
        // A read interrupted by a signal is repeated; short reads add up until the end of the file
        // or a full buffer.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
    }
    ::close(fd);
    if (total == 0) {
        problem_ = QStringLiteral("Eingabedatei %1 ist leer").arg(path_);
        return;
    }
    // A full buffer of 257 bytes means the file is too long and is not parsed; 256 bytes is the
    // most that can be valid.
    const auto parsed = total < ssize_t(sizeof buffer)
                            ? parseSimInputs(QByteArray(buffer, int(total)))
                            : std::nullopt;
    if (!parsed) {
        problem_ = QStringLiteral("Eingabedatei %1 ist ungültig").arg(path_);
        return;
    }
    inputs_ = *parsed;
    problem_.clear();
}

} // namespace board
