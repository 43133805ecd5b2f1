// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/SelectedFile.h"

#include "db/Dao.h"

#include <QDir>

void SelectedFile::check(const QString& path, const QString& notSaved)
{
    const std::optional<FileId> now = fileIdOf(path);
    if (!now)
        return;
    if (id_ && *id_ != *now) {
        // Nothing of the file chosen may stay in a log that the one there now
        // would take for its own.
        dao::DBEngine::Workspaces(0).releaseReplaced(path);
        throw dao::Error(
            QStringLiteral("Die ausgewählte Datei „%1“ wurde durch eine andere ersetzt: "
                           "%2. Bitte die Datei neu auswählen.")
                .arg(QDir::toNativeSeparators(path), notSaved));
    }
    id_ = now;
}
