// SPDX-License-Identifier: GPL-3.0-or-later
#include "db/LogLoader.h"

#include "db/Dao.h"
#include "db/LogLayout.h"
#include "db/modFkt.h"

#include <QFileInfo>
#include <limits>

namespace {

// Opens an existing log database and collects what a recording needs to go on: the channel names
// and the last series number of each kind. loadLogDatabase() works on local objects and moves them
// into the shared modFkt at the very end, so a throw on the way leaves the caller's objects alone.
// lastMessreihe() supplies the numbers, and notALog() words the errors about unusable contents.
QString notALog(const QString& path, const QString& cause)
{
    return QStringLiteral("Die Datei „%1“ ist keine lesbare Log-Datenbank: %2")
        .arg(QFileInfo(path).fileName(), cause);
}

// The result is the number in the record MoveLast() lands on, not the highest one: 3, 5, 4 in that
// order give 4.
int16_t lastMessreihe(const QString& path, dao::Recordset& rs, const QString& table)
{
    if (rs.BOF())
        return 1;
    rs.MoveLast();
    const QVariant v = rs.Fields(QLatin1String(LogLayout::messreihe)).Value();
    bool ok = false;
    // For a missing or null value toInt() is not called and ok stays false, so it ends in the same
    // error as text that is no number.
    const int n = v.isValid() && !v.isNull() ? v.toInt(&ok) : 0;
    if (!ok)
        throw dao::Error(notALog(
            path, QStringLiteral("Der letzte Eintrag in %1 hat keine Messreihe.").arg(table)));
    // Checked while still an int: narrowed to int16_t, 40000 would become -25536.
    if (n < std::numeric_limits<int16_t>::min() || n > std::numeric_limits<int16_t>::max())
        throw dao::Error(
            notALog(path, QStringLiteral("Die Messreihe %1 in %2 ist zu groß.").arg(n).arg(table)));
    return int16_t(n);
}

} // namespace

LogLoadResult loadLogDatabase(modFkt& fkt, const QString& path)
{
    LogLoadResult result;
    dao::Workspace& ws = dao::DBEngine::Workspaces(0);

    // Everything is read into objects of its own; the shared ones change only
    // once all of it went through.
    dao::DatabasePtr db = ws.OpenDatabase(path, false, false, QString());
    dao::RecordsetPtr rsNamen = db->OpenRecordset(QLatin1String(LogLayout::tabNamen));
    dao::Recordset& namen = *rsNamen;
    if (namen.BOF())
        throw dao::Error(notALog(path, QStringLiteral("Die Tabelle tab_Namen ist leer.")));
    namen.MoveFirst();
    // One row per name box; further rows have no box.
    while (!namen.EOF_() && result.names.size() < LogLayout::nameRows) {
        const QVariant v = namen.Fields(QLatin1String(LogLayout::namen)).Value();
        if (!v.isValid() || v.isNull())
            throw dao::Error(notALog(path, QStringLiteral("Der Name in Zeile %1 von tab_Namen "
                                                          "hat keinen Wert.")
                                               .arg(result.names.size() + 1)));
        result.names.append(v.toString());
        namen.MoveNext();
    }

    db = ws.OpenDatabase(path, false, false, QString());
    dao::RecordsetPtr rsDigital = db->OpenRecordset(QLatin1String(LogLayout::tabDigital));
    result.iMessreiheDig = lastMessreihe(path, *rsDigital, QLatin1String(LogLayout::tabDigital));

    db = ws.OpenDatabase(path, false, false, QString());
    dao::RecordsetPtr rsAnalog = db->OpenRecordset(QLatin1String(LogLayout::tabAnalog));
    result.iMessreiheAna = lastMessreihe(path, *rsAnalog, QLatin1String(LogLayout::tabAnalog));

    // Must come before the move below, which leaves db empty. This is the connection rsAnalog was
    // opened on; the other two recordsets come from the earlier ones.
    result.notice = db->takeSharingNotice().value_or(QString());
    fkt.dbLog = std::move(db);
    fkt.rsNamen = std::move(rsNamen);
    fkt.rsDigital = std::move(rsDigital);
    fkt.rsAnalog = std::move(rsAnalog);
    return result;
}
