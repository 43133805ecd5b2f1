#pragma once

#include "db/Dao.h"

// The database objects both windows share. Assigning a new object releases the
// one held before.
namespace modFkt {
extern dao::DatabasePtr dbLog;
extern dao::RecordsetPtr rsNamen;
extern dao::RecordsetPtr rsDigital;
extern dao::RecordsetPtr rsAnalog;

// Releases all four, closing the connections nobody else holds.
void releaseAll();
} // namespace modFkt
