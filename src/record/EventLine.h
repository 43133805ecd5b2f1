// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

// A stored record as its line in an event list reads, kept as its values: the
// text is made when the line is shown.
struct EventLine
{
    enum class Kind : uint8_t {
        Text,    // name is the whole line
        Digital, // "Signal von NAME (TIME)"
        Analog,  // "NAME Wert= VALUE (TIME)"
    };
    Kind kind = Kind::Text;
    QString name;      // the channel's name at the poll
    int32_t value = 0; // Analog: as the board gave it
    QDateTime at;      // the time of the poll, as the record stores it

    // The line, the time in the current regional format.
    QString text() const;
};
