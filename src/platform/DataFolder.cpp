// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DataFolder.h"

#include <QDir>
#include <QFileInfo>

QString resolveDataFolder(const QString& programFolder, const QString& userDataFolder,
                          QString* notice)
{
    QString inTheWay;
    if (!programFolder.isEmpty()) {
        const QString own = QDir(programFolder).filePath(QStringLiteral("Datenbanken"));
        // An existing folder is the user's choice, even a read-only one: its
        // failures are reported where they happen.
        if (QFileInfo(own).isDir() || QDir().mkpath(own))
            return QDir::cleanPath(own);
        // A file or a link to nothing under that name is no folder: the data
        // goes elsewhere, and the user must learn where.
        const QFileInfo there(own);
        if (there.exists() || there.isSymLink())
            inTheWay = QDir::toNativeSeparators(QDir::cleanPath(own));
    }
    QString chosen;
    if (!userDataFolder.isEmpty()) {
        const QString user = QDir(userDataFolder).filePath(QStringLiteral("Datenbanken"));
        if (QFileInfo(user).isDir() || QDir().mkpath(user))
            chosen = QDir::cleanPath(user);
    }
    if (notice && !inTheWay.isEmpty())
        *notice = chosen.isEmpty()
                      ? QStringLiteral("%1 ist kein Ordner (eine Datei oder ein Verweis, der "
                                       "nicht auf einen Ordner zeigt), und der Ordner für die "
                                       "Datenbanken im Benutzerordner kann nicht angelegt werden.")
                            .arg(inTheWay)
                      : QStringLiteral("%1 ist kein Ordner (eine Datei oder ein Verweis, der "
                                       "nicht auf einen Ordner zeigt). Die Datenbanken liegen "
                                       "deshalb in %2.")
                            .arg(inTheWay, QDir::toNativeSeparators(chosen));
    return chosen;
}
