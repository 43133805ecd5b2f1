// SPDX-License-Identifier: GPL-3.0-or-later
#include "logread/TimeText.h"

#include <QRegularExpression>
#include <charconv>

namespace logread {

// Howard Hinnant's civil-calendar algorithms: exact for every year, no tables.
qint64 daysFromCivil(int year, int month, int day)
{
    // Years are counted from March, so January and February belong to the year before and the leap
    // day comes last.
    const qint64 y = qint64(year) - (month <= 2 ? 1 : 0);
    // Rounds down for negative years too, which keeps yoe within 0..399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    // Five months from March on have 153 days together, so (153 * months + 2) / 5 gives the days
    // before a month: 0 for March, 31 for April, 306 for January.
    const qint64 doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 has era 4, yoe 369 and doy 306, so doe is 135080; 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void civilFromDays(qint64 days, int* year, int* month, int* day)
{
    // Undoes the shift of daysFromCivil(), so both must use the same constant.
    const qint64 z = days + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last day of an era, 146096, gives
    // (146096 - 100 + 4 - 1) / 365 = 399; without the corrections it would give 400.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    *day = int(doy - (153 * mp + 2) / 5 + 1);
    *month = int(mp < 10 ? mp + 3 : mp - 9);
    *year = int(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

namespace {

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Needs m in 1..12, as it indexes the table.
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

std::optional<qint64> wallSeconds(int y, int mo, int d, int h, int mi, int s)
{
    // The month is tested before daysInMonth() uses it as an index. Negative hours, minutes and
    // seconds are not caught here; callers must rule them out.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 ||
        s > 59)
        return std::nullopt;
    return daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

int digits(const char* p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        // Signs and blanks are refused as well. -1 cannot be mistaken for a number, since digits
        // alone never give a negative value.
        if (p[i] < '0' || p[i] > '9')
            return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

void put2(std::string& out, int v)
{
    // For 0..99 only; a larger value would give a character beyond 9.
    out.push_back(char('0' + v / 10));
    out.push_back(char('0' + v % 10));
}

} // namespace

std::optional<qint64> parseStoredTime(const char* t, qsizetype n)
{
    // The length comes first, so the fixed positions exist and the text needs no terminator.
    if (n != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    const int y = digits(t, 4), mo = digits(t + 5, 2), d = digits(t + 8, 2);
    const int h = digits(t + 11, 2), mi = digits(t + 14, 2), s = digits(t + 17, 2);
    // Needed because wallSeconds() tests the time of day only upwards: an hour of -1 would pass.
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0)
        return std::nullopt;
    return wallSeconds(y, mo, d, h, mi, s);
}

void appendIsoTime(std::string& out, qint64 utcSeconds, int offsetSeconds, bool utc)
{
    const qint64 wall = utcSeconds + (utc ? 0 : offsetSeconds);
    qint64 days = wall / 86400;
    qint64 rest = wall % 86400;
    // The remainder of a negative time is negative: -1 becomes second 86399 of the day before.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y, mo, d;
    civilFromDays(days, &y, &mo, &d);
    char year[16];
    const auto r = std::to_chars(year, year + sizeof year, y);
    // Pads the year to four digits: 987 becomes 0987.
    for (std::ptrdiff_t pad = 4 - (r.ptr - year); pad > 0; --pad)
        out.push_back('0');
    out.append(year, r.ptr);
    out.push_back('-');
    put2(out, mo);
    out.push_back('-');
    put2(out, d);
    out.push_back('T');
    put2(out, int(rest / 3600));
    out.push_back(':');
    put2(out, int(rest / 60 % 60));
    out.push_back(':');
    put2(out, int(rest % 60));
    if (utc) {
        out.push_back('Z');
        return;
    }
    int off = offsetSeconds;
    // The sign is written first and the amount made positive, so -5400 gives -01:30.
    out.push_back(off < 0 ? '-' : '+');
    off = off < 0 ? -off : off;
    put2(out, off / 3600);
    out.push_back(':');
    put2(out, off / 60 % 60);
    // Offsets of whole minutes are the rule; old local mean times are not.
    if (off % 60 != 0) {
        // An offset of 3208 seconds gives +00:53:28.
        out.push_back(':');
        put2(out, off % 60);
    }
}

QString isoTime(qint64 utcSeconds, int offsetSeconds, bool utc)
{
    std::string s;
    appendIsoTime(s, utcSeconds, offsetSeconds, utc);
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

std::optional<TypedTime> parseTypedTime(const QString& text)
{
    static const QRegularExpression iso(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2}))?)?"
                       "(Z|[+-]\\d{2}(?::?\\d{2})?)?$"));
    static const QRegularExpression german(QStringLiteral(
        "^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})(?: (\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?$"));
    const QString t = text.trimmed();
    int y, mo, d, h = 0, mi = 0, s = 0;
    bool hasTime = false;
    QString zone;
    QRegularExpressionMatch m = iso.match(t);
    if (m.hasMatch()) {
        y = m.captured(1).toInt();
        mo = m.captured(2).toInt();
        d = m.captured(3).toInt();
        hasTime = m.capturedLength(4) > 0;
        zone = m.captured(7);
    } else {
        // Day and year swap places here, but groups 4 to 6 hold the time in both patterns, so the
        // code below serves both.
        m = german.match(t);
        if (!m.hasMatch())
            return std::nullopt;
        d = m.captured(1).toInt();
        mo = m.captured(2).toInt();
        y = m.captured(3).toInt();
        hasTime = m.capturedLength(4) > 0;
    }
    if (hasTime) {
        h = m.captured(4).toInt();
        mi = m.captured(5).toInt();
        s = m.capturedLength(6) > 0 ? m.captured(6).toInt() : 0;
    }
    // An offset belongs to a time of day.
    if (!zone.isEmpty() && !hasTime)
        return std::nullopt;
    // The patterns check only the shape; 31.02.2026 is refused here. A date alone counts as
    // midnight.
    const std::optional<qint64> wall = wallSeconds(y, mo, d, h, mi, s);
    if (!wall)
        return std::nullopt;
    TypedTime out;
    out.seconds = *wall;
    out.dateOnly = !hasTime;
    if (!zone.isEmpty()) {
        out.hasOffset = true;
        int offset = 0;
        // Z keeps the offset at 0 but still sets hasOffset, which marks the seconds as UTC.
        if (zone != QLatin1String("Z")) {
            // +02:00 becomes 0200 and +01 becomes 01, whose minutes are then 0.
            const QString digitsOnly = zone.mid(1).remove(QLatin1Char(':'));
            const int oh = digitsOnly.left(2).toInt();
            const int om = digitsOnly.size() > 2 ? digitsOnly.mid(2).toInt() : 0;
            if (oh > 18 || om > 59)
                return std::nullopt;
            // The sign comes from the text, not from the hours, so -00:30 still counts as
            // negative.
            offset = (oh * 3600 + om * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
        }
        // East of UTC is ahead, so 02:30+02:00 is 00:30 UTC and 02:30-0130 is 04:00 UTC.
        out.seconds -= offset;
    }
    return out;
}

} // namespace logread
