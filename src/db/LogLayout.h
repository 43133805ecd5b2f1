// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "db/Dao.h"
#include "platform/Channels.h"

#include <QString>
#include <QStringList>
#include <vector>

// The layout of a log database: three tables, their fields in order, and the
// seven channel names a new database starts with.
namespace LogLayout {

inline constexpr char tabAnalog[] = "tab_Analog";
inline constexpr char tabDigital[] = "tab_Digital";
inline constexpr char tabNamen[] = "tab_Namen";

inline constexpr char psAnalog[] = "PS_Analog";
inline constexpr char psDigital[] = "PS_Digital";
inline constexpr char psNamen[] = "PS_Namen";
inline constexpr char ereignis[] = "Ereignis";
inline constexpr char wert[] = "Wert";
inline constexpr char zeit[] = "Zeit";
inline constexpr char messreihe[] = "Messreihe";
inline constexpr char namen[] = "Namen";

inline constexpr int textSize = 30;              // characters of every text field
inline constexpr int nameRows = channels::names; // rows of tab_Namen, one per channel

// "Analog1", "Analog2", "Digital1" ... "Digital5": row k + 1 of tab_Namen.
QStringList defaultNames();

struct FieldSpec
{
    const char* name;
    int type;
    int size;
    int attributes;
    bool allowZeroLength;
};

// The fields of a log table in order, or nothing when name is not a log table.
const std::vector<FieldSpec>* tableSpec(const QString& name);

// Appends tab_Analog, tab_Digital and tab_Namen, in that order, to db's TableDefs,
// each field set up property by property as a new database is made.
void defineTables(dao::Database& db);

} // namespace LogLayout
