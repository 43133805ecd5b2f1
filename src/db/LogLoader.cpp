#include "db/LogLoader.h"

#include "db/Dao.h"
#include "db/LogLayout.h"
#include "db/modFkt.h"

#include <QFileInfo>
#include <limits>

namespace {

// Seven name boxes in the main window; further rows have no box.
constexpr int kNameBoxes = LogLayout::nameRows;

QString notALog(const QString& path, const QString& cause)
{
    return QStringLiteral("Die Datei „%1“ ist keine lesbare Log-Datenbank: %2")
        .arg(QFileInfo(path).fileName(), cause);
}

int16_t lastMessreihe(const QString& path, dao::Recordset& rs, const QString& table)
{
    if (rs.BOF())
        return 1;
    rs.MoveLast();
    const QVariant v = rs.Fields(QLatin1String(LogLayout::messreihe)).Value();
    bool ok = false;
    const int n = v.isValid() && !v.isNull() ? v.toInt(&ok) : 0;
    if (!ok)
        throw dao::Error(notALog(
            path, QStringLiteral("Der letzte Eintrag in %1 hat keine Messreihe.").arg(table)));
    if (n < std::numeric_limits<int16_t>::min() || n > std::numeric_limits<int16_t>::max())
        throw dao::Error(
            notALog(path, QStringLiteral("Die Messreihe %1 in %2 ist zu groß.").arg(n).arg(table)));
    return int16_t(n);
}

// Puts modFkt's objects back unless the load went through.
class SharedObjectsGuard
{
public:
    SharedObjectsGuard()
        : db_(modFkt::dbLog), namen_(modFkt::rsNamen), digital_(modFkt::rsDigital),
          analog_(modFkt::rsAnalog)
    {
    }
    ~SharedObjectsGuard()
    {
        if (committed_)
            return;
        modFkt::rsAnalog = analog_;
        modFkt::rsDigital = digital_;
        modFkt::rsNamen = namen_;
        modFkt::dbLog = db_;
    }
    void commit() { committed_ = true; }

private:
    dao::DatabasePtr db_;
    dao::RecordsetPtr namen_, digital_, analog_;
    bool committed_ = false;
};

} // namespace

LogLoadResult loadLogDatabase(const QString& path)
{
    SharedObjectsGuard guard;
    LogLoadResult result;
    dao::Workspace& ws = dao::DBEngine::Workspaces(0);

    modFkt::dbLog = ws.OpenDatabase(path, false, false, QString());
    modFkt::rsNamen = modFkt::dbLog->OpenRecordset(QLatin1String(LogLayout::tabNamen));
    dao::Recordset& namen = *modFkt::rsNamen;
    if (namen.BOF())
        throw dao::Error(notALog(path, QStringLiteral("Die Tabelle tab_Namen ist leer.")));
    namen.MoveFirst();
    while (!namen.EOF_() && result.names.size() < kNameBoxes) {
        const QVariant v = namen.Fields(QLatin1String(LogLayout::namen)).Value();
        if (!v.isValid() || v.isNull())
            throw dao::Error(notALog(path, QStringLiteral("Der Name in Zeile %1 von tab_Namen "
                                                          "hat keinen Wert.")
                                               .arg(result.names.size() + 1)));
        result.names.append(v.toString());
        namen.MoveNext();
    }

    modFkt::dbLog = ws.OpenDatabase(path, false, false, QString());
    modFkt::rsDigital = modFkt::dbLog->OpenRecordset(QLatin1String(LogLayout::tabDigital));
    result.iMessreiheDig =
        lastMessreihe(path, *modFkt::rsDigital, QLatin1String(LogLayout::tabDigital));

    modFkt::dbLog = ws.OpenDatabase(path, false, false, QString());
    modFkt::rsAnalog = modFkt::dbLog->OpenRecordset(QLatin1String(LogLayout::tabAnalog));
    result.iMessreiheAna =
        lastMessreihe(path, *modFkt::rsAnalog, QLatin1String(LogLayout::tabAnalog));

    guard.commit();
    return result;
}
