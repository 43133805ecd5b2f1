// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

// The text a record's time stamp is written as: the date and the time of day
// in the user's regional format, the year with four digits so the text parses
// back to the same instant; at exactly 00:00:00 the date alone.
QString timeStampText(const QDateTime& t, const QLocale& locale = QLocale());

// The inverse of timeStampText() for the same locale; nothing for any other text.
std::optional<QDateTime> parseTimeStampText(const QString& text, const QLocale& locale = QLocale());

QString timeStampDateFormat(const QLocale& locale);
QString timeStampTimeFormat(const QLocale& locale);
