// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless/HeadlessRecorder.h"

#include "board/BoardError.h"
#include "board/mod8055.h"
#include "db/Dao.h"
#include "db/LogLoader.h"
#include "pg/PgLogFile.h"
#include "platform/Clock.h"
#include "platform/Timer.h"

#include <QDir>
#include <QFileInfo>
#include <sys/statvfs.h>

namespace {

// Runs a recording without a window, driven by timers on one thread. start() loads the log,
// switches the recorders on and looks for the board. From then on either the retry timer searches
// for the board, or the poll timer calls tick(), which reads the inputs and passes them to the
// recorders. Results reach handle() straight from a recorder or, for queued writes, later through
// drainServer(), so both ways share the same counting and failure reporting. stop() ends the run
// for good.
constexpr int kPollMs = 50;
// Less room than this on the log's disk is no room: a record needs a page or two.
constexpr unsigned long long kLeastFreeBytes = 1024 * 1024;

// Channels are numbered from 1: {true, true} gives "1,2" and {false, true} gives "2".
QString channelList(const std::array<bool, channels::analog>& on)
{
    QStringList list;
    for (size_t k = 0; k < on.size(); ++k)
        if (on[k])
            list << QString::number(k + 1);
    return list.join(QLatin1Char(','));
}

} // namespace

HeadlessRecorder::HeadlessRecorder(const Clock& clock, TimerFactory& timers, mod8055& board,
                                   const HeadlessConfig& config, LineSink out)
    : clock_(clock), board_(board), config_(config), out_(std::move(out)),
      digital_(fkt_, timers, selected_), analog_(fkt_, timers, selected_),
      poll_(timers.createTimer()), retry_(timers.createTimer()), status_(timers.createTimer()),
      folding_(timers)
{
    poll_->setInterval(kPollMs);
    poll_->setHandler([this] { tick(); });
    retry_->setInterval(config_.retryMs);
    retry_->setHandler([this] { lookForBoard(); });
    // The fallback only gives the timer a usable interval; with statusEveryMs at 0, start() never
    // enables it.
    status_->setInterval(config_.statusEveryMs > 0 ? config_.statusEveryMs : 1000);
    status_->setHandler([this] { status(); });
    digital_.setServerWrites(&serverWrites_);
    analog_.setServerWrites(&serverWrites_);
    // The wake-up comes from the writer's thread, so it only posts a call. drainServer() then runs
    // on the thread of wakeContext_, the same one as the poll, and the counters need no lock.
    serverWrites_.setWakeUp([this] {
        QMetaObject::invokeMethod(
            &wakeContext_, [this] { drainServer(); }, Qt::QueuedConnection);
    });
}

HeadlessRecorder::~HeadlessRecorder()
{
    stop();
    // The wake-up uses this and wakeContext_, which is destroyed before serverWrites_, so it has
    // to be gone before the members are.
    serverWrites_.setWakeUp({});
}

QString HeadlessRecorder::formatLine(const QDateTime& at, const char* level, const QString& text)
{
    // Qt's ISO format prints no offset for a plain local time. Converting to a fixed offset keeps
    // the same instant and adds it, such as +02:00.
    return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODate) + QLatin1Char(' ') +
           QLatin1String(level) + QLatin1Char(' ') + text;
}

void HeadlessRecorder::log(const char* level, const QString& text)
{
    out_(formatLine(clock_.now(), level, text));
}

// Dropped when quiet is set. The end of a failure has to come out even then, so it calls log()
// directly.
void HeadlessRecorder::info(const QString& text)
{
    if (!config_.quiet)
        log("INFO", text);
}

void HeadlessRecorder::warn(const QString& text)
{
    log("WARN", text);
}

// Each refusal returns before started_ is set, and stop() then does nothing. A missing board is no
// refusal: the run starts and keeps looking for it.
std::optional<QString> HeadlessRecorder::start()
{
    const QString path = config_.dbPath;
    LogLoadResult loaded;
    try {
        loaded = loadLog(fkt_, serverWrites_, path);
        // A log on a server was proven writable by loading it.
        if (!pg::isServerLogPath(path))
            fkt_.dbLog->checkWritable();
    } catch (const dao::Error& e) {
        return e.message();
    }
    struct statvfs fs;
    // The cast widens the block count before it is multiplied: 200 free blocks of 4096 bytes are
    // 819200, below the limit of 1048576. If statvfs() fails, the check is skipped.
    if (::statvfs(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &fs) == 0 &&
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kLeastFreeBytes)
        return QStringLiteral("Auf dem Datenträger der Datei „%1“ ist kein Platz mehr frei.")
            .arg(QDir::toNativeSeparators(path));
    selected_.adopt(path);
    if (!loaded.notice.isEmpty())
        warn(loaded.notice);
    names_ = loaded.names;
    // tick() indexes names_ by channel without a bounds check, so a short tab_Namen is filled up
    // with empty names.
    while (names_.size() < channels::names)
        names_ << QString();
    digital_.iMessreiheDig = loaded.iMessreiheDig;
    analog_.iMessreiheAna = loaded.iMessreiheAna;
    // With no channel chosen there is nothing to record, so the analog recorder is not switched on
    // and the start line says "aus".
    if (!config_.analogChannels[0] && !config_.analogChannels[1])
        config_.analog = false;
    if (config_.digital)
        if (const auto refused = digital_.switchOn())
            return *refused;
    if (config_.analog)
        if (const auto refused = analog_.switchOn())
            return *refused;
    analog_.setPeriod(config_.periodSeconds);

    info(QStringLiteral("Start: Datei %1, Platine %2 (Karte %3), digital %4, analog %5, "
                        "Messreihe digital %6, analog %7")
             .arg(QDir::toNativeSeparators(path),
                  config_.boardKind.isEmpty() ? QStringLiteral("USB") : config_.boardKind)
             .arg(config_.card)
             .arg(config_.digital ? QStringLiteral("an") : QStringLiteral("aus"),
                  config_.analog ? QStringLiteral("Kanal %1 alle %2 s")
                                       .arg(channelList(config_.analogChannels))
                                       .arg(config_.periodSeconds)
                                 : QStringLiteral("aus"))
             .arg(config_.digital ? digital_.iMessreiheDig : 0)
             .arg(config_.analog ? analog_.iMessreiheAna : 0));
    started_ = true;
    if (config_.statusEveryMs > 0)
        status_->setEnabled(true);
    // The first attempt is made at once. If it succeeds, the poll is already running; otherwise
    // the retry timer takes over.
    lookForBoard();
    if (!online_)
        retry_->setEnabled(true);
    return std::nullopt;
}

void HeadlessRecorder::lookForBoard()
{
    if (stopped_)
        return;
    // Starting at -1 makes an OpenDevice() that throws count as not found.
    int32_t result = -1;
    QString why;
    try {
        result = board_.OpenDevice(config_.card);
    } catch (const board::Error& e) {
        why = e.message();
    }
    if (result >= 0) {
        // paused_ stays set here: the first tick with a reading clears it and reports that
        // recording goes on.
        online_ = true;
        retry_->setEnabled(false);
        info(QStringLiteral("8055 verbunden (Karte %1)").arg(result));
        poll_->setEnabled(true);
        return;
    }
    if (why.isEmpty())
        why = QStringLiteral("8055 nicht gefunden (Karte %1)").arg(config_.card);
    // Said once while the board stays away.
    if (!paused_ || *paused_ != why) {
        paused_ = why;
        warn(QStringLiteral("%1 – neuer Versuch alle %2 s, bis dahin wird nichts aufgezeichnet")
                 .arg(why)
                 .arg(config_.retryMs / 1000.0));
    }
}

// Undoes a successful lookForBoard(): poll off, device closed, retry on. With the reason kept in
// paused_, a retry that fails for the same reason adds no second line, while a different reason is
// logged.
void HeadlessRecorder::boardAway(const QString& why)
{
    online_ = false;
    poll_->setEnabled(false);
    board_.CloseDevice();
    paused_ = why;
    warn(QStringLiteral("%1 – neuer Versuch alle %2 s, bis dahin wird nichts aufgezeichnet")
             .arg(why)
             .arg(config_.retryMs / 1000.0));
    retry_->setEnabled(true);
}

void HeadlessRecorder::handle(WriteResult r, long& count)
{
    // A queued write has no outcome yet. It comes back through drainServer(); counted here, it
    // would count twice.
    if (r.queued)
        return;
    // Channel -1 becomes slot 0, and the analog channels 0 and 1 become slots 1 and 2, which fits
    // the size of failures_. The filter comes first because recovered and report are read below.
    failures_.apply(r, r.channel + 1);
    if (r.ok) {
        ++count;
        if (!r.notice.isEmpty())
            warn(r.notice);
        lastRecord_ = clock_.now();
        if (r.recovered)
            log("INFO", QStringLiteral("wieder in Ordnung: Einträge werden wieder gespeichert"));
    } else if (r.report) {
        warn(r.failure);
    }
}

void HeadlessRecorder::drainServer()
{
    ServerWrites::News news = serverWrites_.take();
    for (WriteResult& r : news.results) {
        // A negative channel marks a digital record.
        long& count = r.channel < 0 ? digitalWritten_ : analogWritten_;
        handle(std::move(r), count);
    }
    // Line breaks are replaced because each message has to stay one output line.
    for (const QString& notice : news.notices)
        warn(QString(notice).replace(QLatin1Char('\n'), QStringLiteral(" – ")));
    for (const QString& back : news.recovered)
        log("INFO", back);
}

void HeadlessRecorder::tick()
{
    // Off during the tick and on again at its end, so the next poll comes a full interval after
    // this one is done. When the board is lost it stays off, and the retry timer takes over.
    poll_->setEnabled(false);
    const int32_t mask = board_.ReadAllDigital();
    const std::optional<QString> noReading = board_.noReading();
    int32_t a1 = 0;
    int32_t a2 = 0;
    board_.ReadAllAnalog(a1, a2);
    // Looked at after both reads and before any recorder is called, so a poll that lost the board
    // records nothing.
    if (const auto notice = board_.takeNotice(); notice && notice->boardLost) {
        boardAway(notice->text);
        return;
    }
    if (noReading) {
        // Any pause already announced keeps this silent, even one with another reason.
        if (!paused_) {
            paused_ = noReading;
            warn(QStringLiteral("keine Messwerte: %1 – es wird nichts aufgezeichnet")
                     .arg(*noReading));
        }
    } else {
        if (paused_) {
            paused_.reset();
            info(QStringLiteral("Messwerte wieder da: die Aufzeichnung geht weiter"));
        }
        // The clock only for a poll that may write: reading it costs more than the poll.
        QDateTime now;
        // 31 selects bits 0 to 4, the five digital inputs. In other polls now stays invalid yet is
        // still passed on, so this condition has to cover each case in which a recorder stores a
        // time.
        if ((mask & 31 && !digital_.bDigBusy && digital_.bDigitalActive) ||
            (!analog_.bAnaBusy && analog_.bAnalogActive))
            now = clock_.now();
        // A kind that is not recorded in this run is never switched on: its
        // hold-off, which would wake the program every second, has no use.
        for (int16_t i = 0; i < channels::digital && config_.digital; ++i)
            if (mask & (1 << i))
                if (const auto r =
                        digital_.input(i, names_[channels::nameOfDigital(i)], now, config_.dbPath))
                    handle(*r, digitalWritten_);
        lastValues_ = {a1, a2};
        // Each call gets all channels with their chosen flag, name and value. With both channels
        // ticked, input() runs twice in one poll with the same inputs and time.
        AnalogRecorder::Inputs inputs;
        for (size_t k = 0; k < inputs.size(); ++k)
            inputs[k] = {config_.analogChannels[k], names_[int(k)], lastValues_[k]};
        // As the window's tick: one call per ticked channel.
        for (bool ticked : config_.analogChannels)
            if (ticked && config_.analog)
                for (const WriteResult& r : analog_.input(inputs, now, config_.dbPath))
                    handle(r, analogWritten_);
    }
    poll_->setEnabled(true);
}

void HeadlessRecorder::status()
{
    // lastRecord_ is invalid until a first record is stored; a dash then stands in for its age.
    const QString since = lastRecord_.isValid()
                              ? QStringLiteral("%1 s").arg(lastRecord_.secsTo(clock_.now()))
                              : QStringLiteral("–");
    info(QStringLiteral("Stand: %1 digitale, %2 analoge Einträge; Werte %3 / %4; letzter Eintrag "
                        "vor %5")
             .arg(digitalWritten_)
             .arg(analogWritten_)
             .arg(lastValues_[0])
             .arg(lastValues_[1])
             .arg(since) +
         (serverWrites_.spooled() > 0
              ? QStringLiteral("; %1 im Zwischenspeicher").arg(serverWrites_.spooled())
              : QString()));
}

// Works once, and only after a successful start, so the destructor may call it again. The timers
// go off before the device is closed, so that no tick reads a closed board.
void HeadlessRecorder::stop()
{
    if (stopped_ || !started_)
        return;
    stopped_ = true;
    poll_->setEnabled(false);
    retry_->setEnabled(false);
    status_->setEnabled(false);
    board_.CloseDevice();
    // What is queued for a server is stored there or in the spool, and counted.
    serverWrites_.close();
    // Called directly, since a posted wake-up would need the event loop to run again. It comes
    // before the last line so that the final results are in its counts.
    drainServer();
    info(QStringLiteral("Ende: %1 digitale und %2 analoge Einträge geschrieben")
             .arg(digitalWritten_)
             .arg(analogWritten_));
}
