// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The folder "Datenbanken" that holds the log databases: below the program's
// folder, created when missing; where that folder cannot be written (an
// installed program) the one below the user's data folder instead.
// An empty programFolder means an installed program: the user's folder only.
// Empty when neither can be made.
// notice: set, in German, when something that is not a folder stands at
// "Datenbanken" beside the program, so the data goes elsewhere than the user
// would look; empty otherwise.
QString resolveDataFolder(const QString& programFolder, const QString& userDataFolder,
                          QString* notice = nullptr);
