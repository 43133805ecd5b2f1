// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace pg {

// One record for a log on a server, its values checked and made into the
// text the server takes.
struct ServerRecord
{
    enum class Table { Digital = 0, Analog = 1 };
    Table table = Table::Digital;
    QByteArray quelle; // the writing program's run, a UUID
    qint64 lfdNr = 0;  // the record's number in that run
    std::optional<QString> ereignis;
    std::optional<int> wert; // analog only
    QByteArray zeit;         // ISO 8601 with offset, whole seconds; empty: NULL
    std::optional<int> messreihe;
    qint64 spoolNr = 0; // its row in the spool, once it is there
};

} // namespace pg
