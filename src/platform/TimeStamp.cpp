// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TimeStamp.h"

#include <QRegularExpression>

QString timeStampDateFormat(const QLocale& locale)
{
    // A short format of dd.MM.yy becomes dd.MM.yyyy. One that already has yyyy must be left alone,
    // or each yy in it would be doubled again.
    QString f = locale.dateFormat(QLocale::ShortFormat);
    // Two-digit years would read back a century off.
    if (!f.contains(QLatin1String("yyyy")))
        f.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return f;
}

QString timeStampTimeFormat(const QLocale& locale)
{
    QString f = locale.timeFormat(QLocale::LongFormat);
    // Drop the time zone: the stored time is local time without one.
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?"));
    // Takes the blanks before the zone and brackets around it along: "HH:mm:ss (t)" becomes
    // "HH:mm:ss".
    f.remove(zone);
    return f.trimmed();
}

QString timeStampText(const QDateTime& t, const QLocale& locale)
{
    const QTime time = t.time();
    const QString date = locale.toString(t.date(), timeStampDateFormat(locale));
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return date;
    // Rebuilt without the milliseconds, which the text does not carry.
    const QTime seconds(time.hour(), time.minute(), time.second());
    return date + QLatin1Char(' ') + locale.toString(seconds, timeStampTimeFormat(locale));
}

std::optional<QDateTime> parseTimeStampText(const QString& text, const QLocale& locale)
{
    const QString dateFormat = timeStampDateFormat(locale);
    // Must build the format just as timeStampText() does, or its texts would not read back.
    QDateTime t =
        locale.toDateTime(text, dateFormat + QLatin1Char(' ') + timeStampTimeFormat(locale));
    if (t.isValid())
        return t;
    // A date alone does not match the longer format; it stands for midnight, the case in which
    // timeStampText() leaves the time out.
    const QDate d = locale.toDate(text, dateFormat);
    if (d.isValid())
        return QDateTime(d, QTime(0, 0));
    return std::nullopt;
}
