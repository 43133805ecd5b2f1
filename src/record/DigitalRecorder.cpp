// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/DigitalRecorder.h"

#include "db/Dao.h"
#include "db/LogLayout.h"
#include "db/modFkt.h"
#include "pg/PgLogFile.h"
#include "platform/Timer.h"
#include "record/SelectedFile.h"
#include "record/ServerWrites.h"

// Writes a digital event when no hold-off runs, then blocks further ones until the timer ends it.
// input() decides by bDigBusy and bDigitalActive whether write() is called; write() stores the
// record in the file or hands it to the server's writer. Failures come back as a WriteResult, and
// the filter marks which are to be told. Queued results reach that same filter later, through
// settle().
DigitalRecorder::DigitalRecorder(modFkt& fkt, TimerFactory& timers, SelectedFile& selected)
    : fkt_(fkt), selected_(selected), timer_(timers.createTimer())
{
    timer_->setInterval(holdOffMs);
    timer_->setHandler([this] { endHoldOff(); });
}

DigitalRecorder::~DigitalRecorder() = default;

void DigitalRecorder::stopTimer()
{
    timer_->setEnabled(false);
}

std::optional<WriteResult> DigitalRecorder::input(int16_t, const QString& name, const QDateTime& at,
                                                  const QString& dbPath)
{
    std::optional<WriteResult> result;
    if (!bDigBusy) {
        // Reached only outside a hold-off: stopping the timer here lets the enabling below begin a
        // full second.
        timer_->setEnabled(false);
        if (bDigitalActive) {
            result = write(name, at, dbPath);
            if (!result->queued)
                failures_.apply(*result);
        }
    }
    // Set even when recording is off or the write failed, so the next attempt waits for the
    // hold-off's end in these cases too.
    bDigBusy = true;
    timer_->setEnabled(true);
    return result;
}

WriteResult DigitalRecorder::write(const QString& name, const QDateTime& at, const QString& dbPath)
{
    WriteResult r;
    try {
        if (dbPath.isEmpty())
            throw dao::Error(QStringLiteral(
                "Keine Datenbank ausgewählt: das digitale Ereignis wurde nicht gespeichert."));
        // Comes before the branch, so a replaced file is refused before anything is opened or
        // submitted, for a .pglog as for a local database.
        selected_.check(dbPath, QStringLiteral("das digitale Ereignis wurde nicht gespeichert"));
        if (pg::isServerLogPath(dbPath)) {
            // Written off the tick; the line comes with the acknowledgement.
            if (!server_)
                throw dao::Error(QStringLiteral("Hier kann nicht auf einen Server geschrieben "
                                                "werden: das digitale Ereignis wurde nicht "
                                                "gespeichert."));
            server_->submitDigital(dbPath, name, at, iMessreiheDig);
            // Set only after submitDigital() returned; if it throws a dao::Error, the result is an
            // ordinary failure and goes through the filter at once.
            r.queued = true;
            return r;
        }
        fkt_.dbLog = dao::DBEngine::Workspaces(0).OpenDatabase(dbPath, false, false);
        fkt_.rsDigital = fkt_.dbLog->OpenRecordset(QLatin1String(LogLayout::tabDigital));
        dao::Recordset& rs = *fkt_.rsDigital;
        rs.AddNew();
        rs.Fields(QLatin1String(LogLayout::ereignis)).setValue(name);
        rs.Fields(QLatin1String(LogLayout::zeit)).setValue(at);
        rs.Fields(QLatin1String(LogLayout::messreihe)).setValue(int(iMessreiheDig));
        rs.Update();
        r.ok = true;
        r.notice = fkt_.dbLog->takeSharingNotice().value_or(QString());
        r.line = EventLine{EventLine::Kind::Digital, name, 0, at};
    } catch (const dao::Error& e) {
        r.failure = e.message();
        r.cause = e.causeKey();
    }
    return r;
}

std::optional<QString> DigitalRecorder::switchOn()
{
    // Tested before the increment, as 32767 is the largest int16_t; a refusal doesn't switch
    // recording on.
    if (iMessreiheDig == INT16_MAX)
        return QStringLiteral(
            "Die Messreihe der digitalen Aufzeichnung steht bereits bei 32767 und kann nicht "
            "weiter erhöht werden. Bitte eine neue Datenbank anlegen und laden.");
    bDigitalActive = true;
    ++iMessreiheDig;
    return std::nullopt;
}
