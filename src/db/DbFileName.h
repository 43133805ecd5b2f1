#pragma once

#include <QString>

// Checks a typed file name for a new log database, which lies directly in
// the folder "Datenbanken". Empty when the name can be used as it is,
// otherwise a German sentence saying why not. The name is outside input that
// becomes a path, so nothing here may let it reach another folder.
QString dbFileNameProblem(const QString& name);

// The longest file name the file system takes, in bytes of UTF-8.
constexpr int kMaxDbFileNameBytes = 255;
