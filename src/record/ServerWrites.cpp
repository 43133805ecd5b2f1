#include "record/ServerWrites.h"

#include "db/modFkt.h"
#include "pg/PgLogFile.h"
#include "pg/PgSchema.h"

ServerWrites::ServerWrites() = default;
ServerWrites::~ServerWrites() = default;

LogLoadResult ServerWrites::load(const QString& path)
{
    return pg::loadServerLog(pg::readLogFile(path));
}

LogLoadResult loadLog(modFkt& fkt, ServerWrites& server, const QString& path)
{
    if (!pg::isServerLogPath(path))
        return loadLogDatabase(fkt, path);
    LogLoadResult loaded = server.load(path);
    // As any load: the objects of the log loaded before go.
    fkt.releaseAll();
    return loaded;
}
