// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "db/Dao.h"

// The database objects both windows share. Assigning a new object releases
// the one held before. The application owns one and hands it to the windows
// and the loader; it goes before the application object, taking every
// connection it holds with it.
class modFkt
{
public:
    modFkt() = default;
    ~modFkt() { releaseAll(); }
    modFkt(const modFkt&) = delete;
    modFkt& operator=(const modFkt&) = delete;

    dao::DatabasePtr dbLog;
    dao::RecordsetPtr rsNamen;
    dao::RecordsetPtr rsDigital;
    dao::RecordsetPtr rsAnalog;

    // Releases all four, closing the connections nobody else holds.
    void releaseAll()
    {
        // Recordsets first: they hold their database.
        rsAnalog.reset();
        rsDigital.reset();
        rsNamen.reset();
        dbLog.reset();
    }
};
