#include "db/modFkt.h"

namespace modFkt {
dao::DatabasePtr dbLog;
dao::RecordsetPtr rsNamen;
dao::RecordsetPtr rsDigital;
dao::RecordsetPtr rsAnalog;
} // namespace modFkt
