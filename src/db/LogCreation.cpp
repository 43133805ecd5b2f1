// SPDX-License-Identifier: GPL-3.0-or-later
#include "db/LogCreation.h"

#include "db/DbFileName.h"
#include "db/LogLayout.h"
#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The locale a log database is made with; SQLite stores UTF-8 whatever it says.
const QString kLocale = QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0");

bool pathTaken(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A hidden name in the same folder: the file list does not show it, and the
// move into place stays on one file system.
QString temporaryPath(const QString& folder)
{
    for (;;) {
        const QString path =
            folder + QStringLiteral("/.travik-neu-%1.tmp")
                         .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        bool taken = pathTaken(path);
        for (const QString& ending : sqliteSideFileEndings())
            taken = taken || pathTaken(path + ending);
        if (!taken)
            return path;
    }
}

QString existsMessage(const QString& fileName)
{
    return QStringLiteral("Eine Datenbank „%1“ gibt es bereits im Ordner Datenbanken. Bitte "
                          "einen anderen Namen wählen; die vorhandene Datei bleibt unverändert.")
        .arg(fileName);
}

LogCreationResult failed(const QString& message)
{
    LogCreationResult r;
    r.error = message;
    return r;
}

} // namespace

LogCreationResult createLogDatabase(const QString& folder, const QString& fileName,
                                    const QStringList& names)
{
    const QString problem = dbFileNameProblem(fileName);
    if (!problem.isEmpty())
        return failed(problem);
    for (int k = 0; k < names.size(); ++k) {
        const QString& name = names[k];
        // Characters as the engine and SQLite count them, not UTF-16 units.
        const int length = int(name.toUcs4().size());
        if (length > LogLayout::textSize)
            return failed(
                QStringLiteral("Der Name „%1“ im %2. Namensfeld hat %3 Zeichen; erlaubt sind "
                               "höchstens %4. Es wurde keine Datenbank erstellt.")
                    .arg(name, QString::number(k + 1), QString::number(length),
                         QString::number(LogLayout::textSize)));
    }
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return failed(QStringLiteral("Der Ordner Datenbanken „%1“ fehlt. Es wurde keine "
                                     "Datenbank erstellt.")
                          .arg(folder));
    const QString path = folder + QLatin1Char('/') + fileName;
    if (pathTaken(path))
        return failed(existsMessage(fileName));

    dao::Workspace& ws = dao::DBEngine::Workspaces(0);
    const QString tmp = temporaryPath(folder);
    bool moved = false;
    FileId built;
    try {
        {
            // The whole database is built under a hidden name, so that a failure
            // at any step leaves nothing under the typed one.
            dao::DatabasePtr db = ws.CreateDatabase(tmp, kLocale);
            LogLayout::defineTables(*db);
            db->Close();
            db = ws.OpenDatabase(tmp, false, false, QString());
            dao::RecordsetPtr rs = db->OpenRecordset(QLatin1String(LogLayout::tabNamen));
            for (const QString& name : names) {
                rs->AddNew();
                rs->Fields(QLatin1String(LogLayout::namen)).setValue(name);
                rs->Update();
            }
            rs.reset();
            db->Close();
        }
        // Every record is in the main file once the last connection is closed;
        // a log left in a side file would be lost by the move.
        QFileInfo wal(tmp + QLatin1String("-wal"));
        if (wal.exists() && wal.size() > 0)
            throw dao::Error(QStringLiteral("Die neue Datenbank „%1“ konnte nicht vollständig "
                                            "geschrieben werden.")
                                 .arg(fileName));
        struct stat st;
        if (::lstat(QFile::encodeName(tmp).constData(), &st) != 0)
            throw dao::Error(
                QStringLiteral("Die neue Datenbank „%1“ ist verschwunden.").arg(fileName));
        const int err = moveNoReplace(tmp, path);
        if (err == EEXIST) {
            removeWithSideFiles(tmp);
            return failed(existsMessage(fileName));
        }
        if (err != 0)
            throw dao::Error(QStringLiteral("Die Datei „%1“ kann nicht angelegt werden: %2")
                                 .arg(path, QString::fromLocal8Bit(std::strerror(err))));
        moved = true;
        built = FileId{st.st_dev, st.st_ino};
        removeWithSideFiles(tmp);
        syncFolder(folder);

        LogCreationResult result;
        result.db = ws.OpenDatabase(path, false, false, QString());
        result.namen = result.db->OpenRecordset(QLatin1String(LogLayout::tabNamen));
        return result;
    } catch (const std::exception& e) {
        const dao::Error* daoError = dynamic_cast<const dao::Error*>(&e);
        QString cause = daoError ? daoError->message() : QString::fromLocal8Bit(e.what());
        // The user knows the file by the name typed, not by the one it was built under.
        cause.replace(tmp, path);
        removeWithSideFiles(tmp);
        // Only the file made here goes, never one that took its place since.
        struct stat now;
        if (moved && ::lstat(QFile::encodeName(path).constData(), &now) == 0 &&
            FileId{now.st_dev, now.st_ino} == built)
            removeWithSideFiles(path);
        return failed(
            QStringLiteral("Die Datenbank „%1“ wurde nicht erstellt: %2").arg(fileName, cause));
    }
}
