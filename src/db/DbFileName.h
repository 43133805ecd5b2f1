// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Checks a typed file name for a new log database, which lies directly in
// the folder "Datenbanken". Empty when the name can be used as it is,
// otherwise a German sentence saying why not. The name is outside input that
// becomes a path, so nothing here may let it reach another folder.
QString dbFileNameProblem(const QString& name);

// The longest name a log database may have, in bytes of UTF-8: the file
// system takes 255, and SQLite's side file "<name>-journal" must fit as well.
constexpr int kMaxDbFileNameBytes = 255 - 8;
