#include "record/AnalogRecorder.h"

#include "db/Dao.h"
#include "db/LogLayout.h"
#include "db/modFkt.h"
#include "platform/Timer.h"
#include "record/SelectedFile.h"

namespace {
const QString kNotSaved = QStringLiteral("die analogen Werte wurden nicht gespeichert");
}

AnalogRecorder::AnalogRecorder(modFkt& fkt, TimerFactory& timers, SelectedFile& selected)
    : fkt_(fkt), selected_(selected), timer_(timers.createTimer()), failures_(channels::analog)
{
    timer_->setInterval(1000);
    timer_->setHandler([this] { endHoldOff(); });
    timer_->setEnabled(true);
}

AnalogRecorder::~AnalogRecorder() = default;

void AnalogRecorder::stopTimer()
{
    timer_->setEnabled(false);
}

void AnalogRecorder::setPeriod(int seconds)
{
    timer_->setInterval(int16_t(seconds * 1000));
}

std::vector<WriteResult> AnalogRecorder::input(const Inputs& inputs, const QDateTime& at,
                                               const QString& dbPath)
{
    std::vector<WriteResult> results;
    if (!bAnaBusy) {
        timer_->setEnabled(false);
        const bool anyTicked = inputs[0].ticked || inputs[1].ticked;
        if (bAnalogActive && anyTicked) {
            QString openFailure, openCause;
            try {
                if (dbPath.isEmpty())
                    throw dao::Error(QStringLiteral("Keine Datenbank ausgewählt: ") + kNotSaved +
                                     QLatin1Char('.'));
                selected_.check(dbPath, kNotSaved);
                fkt_.dbLog = dao::DBEngine::Workspaces(0).OpenDatabase(dbPath, false, false);
                fkt_.rsAnalog = fkt_.dbLog->OpenRecordset(QLatin1String(LogLayout::tabAnalog));
            } catch (const dao::Error& e) {
                openFailure = e.message();
                openCause = e.causeKey();
            }
            for (size_t k = 0; k < inputs.size(); ++k) {
                if (!inputs[k].ticked)
                    continue;
                WriteResult r;
                if (openFailure.isEmpty())
                    r = write(inputs[k], at);
                else {
                    r.failure = openFailure;
                    r.cause = openCause;
                }
                r.channel = int(k);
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

std::optional<QString> AnalogRecorder::switchOn()
{
    if (iMessreiheAna == INT16_MAX)
        return QStringLiteral(
            "Die Messreihe der analogen Aufzeichnung steht bereits bei 32767 und kann nicht "
            "weiter erhöht werden. Bitte eine neue Datenbank anlegen und laden.");
    bAnalogActive = true;
    ++iMessreiheAna;
    return std::nullopt;
}
