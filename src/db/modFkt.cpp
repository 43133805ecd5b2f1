#include "db/modFkt.h"

namespace modFkt {
dao::DatabasePtr dbLog;
dao::RecordsetPtr rsNamen;
dao::RecordsetPtr rsDigital;
dao::RecordsetPtr rsAnalog;

void releaseAll()
{
    // Recordsets first: they hold their database.
    rsAnalog.reset();
    rsDigital.reset();
    rsNamen.reset();
    dbLog.reset();
}
} // namespace modFkt
