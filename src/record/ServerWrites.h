#pragma once

#include "db/LogLoader.h"

#include <QString>

class modFkt;

// The records of logs on a PostgreSQL server (.pglog files): what the window
// or the headless recorder holds for them. One per recorder pair, shared by
// both recorders as the selected file is.
class ServerWrites
{
public:
    ServerWrites();
    ~ServerWrites();
    ServerWrites(const ServerWrites&) = delete;
    ServerWrites& operator=(const ServerWrites&) = delete;

    // Loads the .pglog at path: names and series numbers from the server.
    // Throws dao::Error.
    LogLoadResult load(const QString& path);
};

// Loads the log at path, a file through the engine into fkt or a .pglog
// through server: what the window's load button and --record do.
LogLoadResult loadLog(modFkt& fkt, ServerWrites& server, const QString& path);
