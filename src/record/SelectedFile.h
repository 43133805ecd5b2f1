// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Files.h"

#include <QString>
#include <optional>

// The file the user chose. Once it was written or loaded, a file that someone
// put in its place is written only after the user selects it again: the
// recorders never write where nobody looks.
class SelectedFile
{
public:
    // Throws dao::Error (saying notSaved) when another file now stands at path
    // than the one written or loaded since the user chose it; else remembers
    // the file there. A missing file is left for the engine to report.
    void check(const QString& path, const QString& notSaved);
    // The user chose a file.
    void forget() { id_.reset(); }
    // Loading path is choosing that very file.
    void adopt(const QString& path)
    {
        forget();
        check(path, QString());
    }

private:
    std::optional<FileId> id_;
};
