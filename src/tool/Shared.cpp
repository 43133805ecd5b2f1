// SPDX-License-Identifier: GPL-3.0-or-later
#include "tool/Shared.h"

#include "logread/TimeText.h"
#include "tool/CommandLine.h"

#include <QLocale>

namespace tool {

void parseTableOption(const QString& value, logread::RecordFilter* filter)
{
    if (value == QLatin1String("digital")) {
        filter->digital = true;
        filter->analog = false;
    } else if (value == QLatin1String("analog")) {
        filter->digital = false;
        filter->analog = true;
    } else if (value == QLatin1String("all")) {
        filter->digital = filter->analog = true;
    } else {
        throw UsageError{
            QStringLiteral("--table erwartet digital, analog oder all, nicht „%1“.").arg(value)};
    }
}

qint64 parseTimeOption(const QString& option, const QString& value, bool endOfDay,
                       logread::LocalZone& zone)
{
    const std::optional<logread::TypedTime> t = logread::parseTypedTime(value);
    if (!t)
        throw UsageError{QStringLiteral("%1 erwartet eine Zeit wie 2026-10-25 02:30:00, "
                                        "2026-10-25T02:30:00+02:00 oder 25.10.2026 02:30, "
                                        "nicht „%2“.")
                             .arg(option, value)};
    if (t->hasOffset)
        return t->seconds;
    const qint64 wall = t->seconds + (t->dateOnly && endOfDay ? 86399 : 0);
    // Repeated: its first pass; skipped: the offset before the change.
    return wall - zone.read(wall).offsets[0];
}

QString isoText(const logread::RecordTime& when, bool utc)
{
    if (!when.valid)
        return QString();
    return logread::isoTime(when.utc, when.offset, utc);
}

QString timeText(const QString& stored, const logread::RecordTime& when, bool utc)
{
    if (!when.valid)
        return stored.isNull() ? QStringLiteral("(keine)")
                               : QStringLiteral("%1 (keine gültige Zeit)").arg(stored);
    return QStringLiteral("%1 (%2)").arg(stored, isoText(when, utc));
}

QString germanNumber(qint64 n)
{
    QLocale german(QLocale::German, QLocale::Germany);
    return german.toString(n);
}

QString germanDecimal(double v, int decimals)
{
    QLocale german(QLocale::German, QLocale::Germany);
    german.setNumberOptions(QLocale::OmitGroupSeparator);
    return german.toString(v, 'f', decimals);
}

QString rangesText(const QList<qint64>& sorted, int maxItems)
{
    QStringList parts;
    for (int i = 0; i < sorted.size();) {
        int j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1)
            ++j;
        if (parts.size() == maxItems) {
            parts << QStringLiteral("…");
            break;
        }
        if (j == i)
            parts << QString::number(sorted[i]);
        else if (j == i + 1)
            parts << QString::number(sorted[i]) << QString::number(sorted[j]);
        else
            parts << QStringLiteral("%1 bis %2").arg(sorted[i]).arg(sorted[j]);
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace tool
