// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The properties the fuzz targets check, shared with the regression test that
// replays kept inputs in the normal build. Each returns empty when it holds.

#include "board/SimInputFile.h"
#include "platform/TimeStamp.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <climits>
#include <optional>

namespace fuzzchecks {

// parseTimeStampText in three locales; whatever parses prints back to a text
// that parses to the same instant and prints the same again.
inline QString checkTimeStamp(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    for (const char* name : {"de_DE", "en_US", "C"}) {
        const QLocale locale(QString::fromLatin1(name));
        const std::optional<QDateTime> t = parseTimeStampText(text, locale);
        if (!t)
            continue;
        if (!t->isValid())
            return QStringLiteral("%1: parsed to an invalid time").arg(QLatin1String(name));
        const QString printed = timeStampText(*t, locale);
        const std::optional<QDateTime> back = parseTimeStampText(printed, locale);
        if (!back || *back != *t)
            return QStringLiteral("%1: \"%2\" -> %3 -> \"%4\" does not parse back")
                .arg(QLatin1String(name), text, t->toString(Qt::ISODate), printed);
        if (timeStampText(*back, locale) != printed)
            return QStringLiteral("%1: \"%2\" prints differently the second time")
                .arg(QLatin1String(name), printed);
    }
    return QString();
}

// A plain reference reading of one input line: strip the line end, then
// three signed decimal numbers within int32, blanks or tabs between them, the
// two analog values within 0 to 255.
inline std::optional<board::SimInputs> referenceSimInputs(QByteArray s)
{
    if (s.endsWith('\n'))
        s.chop(1);
    if (s.endsWith('\r'))
        s.chop(1);
    long long values[3] = {};
    int i = 0, k = 0;
    const int n = int(s.size());
    auto blank = [&](int at) { return at < n && (s[at] == ' ' || s[at] == '\t'); };
    while (blank(i))
        ++i;
    for (; k < 3; ++k) {
        if (k > 0) {
            if (!blank(i))
                return std::nullopt;
            while (blank(i))
                ++i;
        }
        bool negative = false;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            negative = s[i++] == '-';
        const int start = i;
        while (i < n && s[i] >= '0' && s[i] <= '9')
            ++i;
        if (i == start)
            return std::nullopt;
        QByteArray digits = s.mid(start, i - start);
        while (digits.size() > 1 && digits.startsWith('0'))
            digits.remove(0, 1);
        if (digits.size() > 10)
            return std::nullopt;
        const long long v = (negative ? -1 : 1) * digits.toLongLong();
        if (v < INT_MIN || v > INT_MAX)
            return std::nullopt;
        values[k] = v;
    }
    while (blank(i))
        ++i;
    if (i != n)
        return std::nullopt;
    if (values[1] < 0 || values[1] > 255 || values[2] < 0 || values[2] > 255)
        return std::nullopt; // the board measures 8 bits
    return board::SimInputs{int32_t(values[0]), int32_t(values[1]), int32_t(values[2])};
}

inline QString checkSimInputs(const QByteArray& bytes)
{
    const auto ours = board::parseSimInputs(bytes);
    const auto ref = referenceSimInputs(bytes);
    if (ours.has_value() != ref.has_value() || (ours && !(*ours == *ref)))
        return QStringLiteral("parseSimInputs(%1) disagrees with the reference: %2 vs %3")
            .arg(QString::fromLatin1(bytes.toHex()),
                 ours ? QStringLiteral("%1 %2 %3")
                            .arg(ours->digital)
                            .arg(ours->analog1)
                            .arg(ours->analog2)
                      : QStringLiteral("malformed"),
                 ref ? QStringLiteral("%1 %2 %3")
                           .arg(ref->digital)
                           .arg(ref->analog1)
                           .arg(ref->analog2)
                     : QStringLiteral("malformed"));
    return QString();
}

} // namespace fuzzchecks
