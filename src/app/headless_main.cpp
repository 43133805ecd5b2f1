// SPDX-License-Identifier: GPL-3.0-or-later
// Recording without a window: what `travik --headless` runs. Links no GUI
// module, so it needs no display.
#include "board/mod8055.h"
#include "db/DbFileName.h"
#include "headless/HeadlessRecorder.h"
#include "headless/StopSignals.h"
#include "launch/Options.h"
#include "platform/Clock.h"
#include "platform/Timer.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <cstdio>
#include <unistd.h>

namespace {

// Records from the board to a database until a stop signal arrives, with an event loop but no
// window. Options become a HeadlessConfig, the database path is settled first, and only then are
// the board and recorder built and started. A failure on the way is printed through fatal() and
// ends the program with code 1.
void toStderr(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

// Only prints; the caller must still return. It makes its own clock because it is also needed
// before main() has one.
void fatal(const QString& why)
{
    toStderr(HeadlessRecorder::formatLine(SystemClock().now(), "ERROR", why));
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    // Zero or more is a finished exit code; a negative value means carry on.
    if (const int code = readCommandLine(argc, argv, &options); code >= 0)
        return code;

    QCoreApplication app(argc, argv);
    // Must come before the data folder is looked up, since Qt builds AppDataLocation from the
    // application name.
    QCoreApplication::setApplicationName(QStringLiteral("travik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TRAVIK_VERSION));

    HeadlessConfig config;
    // An explicit path wins and is taken as it stands; the record name is checked and used only
    // without one.
    if (options.dbPath.isEmpty()) {
        // A name in the data folder, as the window's file list offers it.
        const QString problem = dbFileNameProblem(options.record);
        if (!problem.isEmpty()) {
            fatal(problem);
            return 1;
        }
        const QString folder =
            programDataFolder(QCoreApplication::applicationDirPath(),
                              QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        if (folder.isEmpty()) {
            fatal(QStringLiteral("Der Ordner Datenbanken kann nicht angelegt werden."));
            return 1;
        }
        config.dbPath = folder + QLatin1Char('/') + options.record;
    } else {
        config.dbPath = options.dbPath;
    }
    config.card = options.card;
    config.periodSeconds = options.periodSeconds;
    config.analogChannels = options.analogChannels;
    config.digital = options.digital;
    config.analog = options.analog;
    config.retryMs = options.retrySeconds * 1000;
    config.quiet = options.quiet;
    // The 10-second status needs both a terminal on stderr and no quiet option; output sent to a
    // file or pipe gets 0.
    config.statusEveryMs = !options.quiet && ::isatty(STDERR_FILENO) ? 10000 : 0;
    config.boardKind =
        options.board == Options::Board::Usb ? QStringLiteral("USB") : QStringLiteral("simuliert");

    SystemClock clock;
    QtTimerFactory timers;
    mod8055 board(driverFactory(options, clock));
    HeadlessRecorder recorder(clock, timers, board, config, toStderr);
    if (const auto why = recorder.start()) {
        fatal(*why);
        return 1;
    }
    // The recorder is stopped before the loop is told to quit. Declared after the recorder, this
    // object is destroyed first, so its callback never outlives what it refers to.
    StopSignals stopSignals([&](int) {
        recorder.stop();
        QCoreApplication::quit();
    });
    return app.exec();
}
