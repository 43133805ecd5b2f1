// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "db/Dao.h"

#include <QString>
#include <QStringList>

// What creating a log database gave: the new database with its tab_Namen
// open, or why nothing was made.
struct LogCreationResult
{
    QString error; // German; empty on success
    dao::DatabasePtr db;
    dao::RecordsetPtr namen;
    bool ok() const { return error.isEmpty(); }
};

// Makes the log database fileName in folder, with names as the rows of
// tab_Namen. It appears whole or not at all: built under a hidden name,
// synced, moved into place without replacing anything, the folder synced.
// A failure at any step removes only what was made here.
LogCreationResult createLogDatabase(const QString& folder, const QString& fileName,
                                    const QStringList& names);
