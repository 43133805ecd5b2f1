// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/AnalogRecorder.h"

#include "db/Dao.h"
#include "db/LogLayout.h"
#include "db/modFkt.h"
#include "pg/PgLogFile.h"
#include "platform/Timer.h"
#include "record/SelectedFile.h"
#include "record/ServerWrites.h"

namespace {
// Turns polls into records of the ticked analog channels, one round per hold-off. input() opens
// the selected file once and passes each ticked channel to write(), or to queue() when the log is
// on a server; what was queued gets its result later through settle(). input() sets bAnaBusy and
// the timer's handler clears it, which is what spaces the rounds. The records carry iMessreiheAna,
// which switchOn() raises before a new series.
const QString kNotSaved = QStringLiteral("die analogen Werte wurden nicht gespeichert");
}

AnalogRecorder::AnalogRecorder(modFkt& fkt, TimerFactory& timers, SelectedFile& selected)
    : fkt_(fkt), selected_(selected), timer_(timers.createTimer()), failures_(channels::analog)
{
    timer_->setInterval(1000);
    timer_->setHandler([this] { endHoldOff(); });
    // A first countdown runs from construction on; if no poll comes before its end, the handler
    // finds nothing to release and just stops the timer.
    timer_->setEnabled(true);
}

// Defined here because unique_ptr needs the complete Timer to delete it, and the header only
// declares that class.
AnalogRecorder::~AnalogRecorder() = default;

void AnalogRecorder::stopTimer()
{
    timer_->setEnabled(false);
}

void AnalogRecorder::setPeriod(int seconds)
{
    // The interval is narrowed to 16 bits: 30 s gives 30000 and fits, 33 s would give 33000, above
    // the limit of 32767.
    timer_->setInterval(int16_t(seconds * 1000));
}

std::vector<WriteResult> AnalogRecorder::input(const Inputs& inputs, const QDateTime& at,
                                               const QString& dbPath)
{
    std::vector<WriteResult> results;
    if (!bAnaBusy) {
        // Off here and on again below starts the countdown anew. A call during the hold-off skips
        // this, so polling doesn't prolong it.
        timer_->setEnabled(false);
        const bool anyTicked = inputs[0].ticked || inputs[1].ticked;
        if (bAnalogActive && anyTicked) {
            QString openFailure, openCause;
            const bool server = pg::isServerLogPath(dbPath);
            try {
                if (dbPath.isEmpty())
                    throw dao::Error(QStringLiteral("Keine Datenbank ausgewählt: ") + kNotSaved +
                                     QLatin1Char('.'));
                selected_.check(dbPath, kNotSaved);
                if (!server) {
                    fkt_.dbLog = dao::DBEngine::Workspaces(0).OpenDatabase(dbPath, false, false);
                    fkt_.rsAnalog = fkt_.dbLog->OpenRecordset(QLatin1String(LogLayout::tabAnalog));
                }
            } catch (const dao::Error& e) {
                openFailure = e.message();
                openCause = e.causeKey();
            }
            for (size_t k = 0; k < inputs.size(); ++k) {
                if (!inputs[k].ticked)
                    continue;
                WriteResult r;
                // A failed open is given to each ticked channel as its own result. With both
                // ticked, the filter sets report for channel 0 only, as the cause is already held
                // when channel 1 comes.
                if (!openFailure.isEmpty()) {
                    r.failure = openFailure;
                    r.cause = openCause;
                } else if (server) {
                    r = queue(inputs[k], at, dbPath, int(k));
                } else {
                    r = write(inputs[k], at);
                }
                r.channel = int(k);
                // A queued result has ok false, and the filter would take it for a failure; it is
                // filtered in settle() once its outcome is known.
                if (!r.queued)
                    failures_.apply(r, int(k));
                results.push_back(std::move(r));
            }
        }
    }
    bAnaBusy = true;
    timer_->setEnabled(true);
    return results;
}

WriteResult AnalogRecorder::write(const AnalogInput& in, const QDateTime& at)
{
    WriteResult r;
    try {
        dao::Recordset& rs = *fkt_.rsAnalog;
        rs.AddNew();
        rs.Fields(QLatin1String(LogLayout::ereignis)).setValue(in.name);
        rs.Fields(QLatin1String(LogLayout::wert)).setValue(in.value);
        rs.Fields(QLatin1String(LogLayout::zeit)).setValue(at);
        rs.Fields(QLatin1String(LogLayout::messreihe)).setValue(int(iMessreiheAna));
        // The line only once the record is saved, so the list never shows a lost one.
        rs.Update();
        r.ok = true;
        r.notice = fkt_.dbLog->takeSharingNotice().value_or(QString());
        r.line = EventLine{EventLine::Kind::Analog, in.name, in.value, at};
    } catch (const dao::Error& e) {
        r.failure = e.message();
        r.cause = e.causeKey();
    }
    return r;
}

WriteResult AnalogRecorder::queue(const AnalogInput& in, const QDateTime& at, const QString& dbPath,
                                  int k)
{
    WriteResult r;
    try {
        // Written off the tick; the line comes with the acknowledgement.
        if (!server_)
            throw dao::Error(
                QStringLiteral("Hier kann nicht auf einen Server geschrieben werden: ") +
                kNotSaved + QLatin1Char('.'));
        server_->submitAnalog(dbPath, k, in.name, in.value, at, iMessreiheAna);
        r.queued = true;
    } catch (const dao::Error& e) {
        r.failure = e.message();
        r.cause = e.causeKey();
    }
    return r;
}

std::optional<QString> AnalogRecorder::switchOn()
{
    // Checked before anything changes, so a refusal leaves both the recording state and the number
    // as they were. From 32766 one more call succeeds, the next is refused.
    if (iMessreiheAna == INT16_MAX)
        return QStringLiteral(
            "Die Messreihe der analogen Aufzeichnung steht bereits bei 32767 und kann nicht "
            "weiter erhöht werden. Bitte eine neue Datenbank anlegen und laden.");
    bAnalogActive = true;
    ++iMessreiheAna;
    return std::nullopt;
}
