#pragma once

#include <QString>

// The folder "Datenbanken" that holds the log databases: below the program's
// folder, created when missing; where that folder cannot be written (an
// installed program) the one below the user's data folder instead.
// An empty programFolder means an installed program: the user's folder only.
// Empty when neither can be made.
QString resolveDataFolder(const QString& programFolder, const QString& userDataFolder);
