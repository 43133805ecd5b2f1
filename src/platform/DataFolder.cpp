#include "platform/DataFolder.h"

#include <QDir>
#include <QFileInfo>

QString resolveDataFolder(const QString& programFolder, const QString& userDataFolder)
{
    if (!programFolder.isEmpty()) {
        const QString own = QDir(programFolder).filePath(QStringLiteral("Datenbanken"));
        // An existing folder is the user's choice, even a read-only one: its
        // failures are reported where they happen.
        if (QFileInfo(own).isDir() || QDir().mkpath(own))
            return QDir::cleanPath(own);
    }
    if (!userDataFolder.isEmpty()) {
        const QString user = QDir(userDataFolder).filePath(QStringLiteral("Datenbanken"));
        if (QFileInfo(user).isDir() || QDir().mkpath(user))
            return QDir::cleanPath(user);
    }
    return QString();
}
