// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

// What loading a log database gives the main window.
struct LogLoadResult
{
    // The first (at most seven) rows of tab_Namen, row k for txtFkt(k).
    QStringList names;
    // Messreihe of the last record of tab_Digital / tab_Analog, 1 for an empty table.
    int16_t iMessreiheDig = 1;
    int16_t iMessreiheAna = 1;
    // Another program writes into the file as well: German, to be told.
    QString notice;
};

class modFkt;

// Opens the log database at path and reads the channel names and both last
// series numbers, leaving fkt's dbLog, rsNamen, rsDigital and rsAnalog on
// it. Reads everything before the caller changes anything: on any failure it
// throws dao::Error with a German message, and fkt holds what it held before.
LogLoadResult loadLogDatabase(modFkt& fkt, const QString& path);
