#pragma once

#include "board/BoardDriver.h"
#include "db/modFkt.h"
#include "main/frmMain.h"
#include "platform/Clock.h"
#include "widgets/WindowMessageSink.h"
#include "platform/Platform.h"
#include "platform/Timer.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class mod8055;

struct Options
{
    enum class Board { Usb, Demo, SimInputs };
    Board board = Board::Usb;
    QString simInputs;
    // Connect, load this database and switch both recorders on at start.
    QString record;
    // Write a picture of the main window to this file and end.
    QString screenshot;
    bool help = false;
    bool version = false;
    // Set when the command line cannot be used; says why.
    QString error;
};

// The command line without the program name.
Options parseOptions(const QStringList& arguments);
// The same from the bytes the program was given: an argument that is not
// valid text (UTF-8) is refused, since as text it would name another file.
Options parseCommandLine(const QList<QByteArray>& arguments);
QString helpText();

// The program's real objects, wired together: the one place main() builds them.
class Application
{
public:
    // userDataFolder: where the databases go when the program's folder is not writable.
    // Tests may hand in virtual time and a message list; the program uses the real ones.
    Application(const Options& options, const QString& programFolder, const QString& userDataFolder,
                Clock* clock = nullptr, TimerFactory* timers = nullptr,
                MessageSink* messages = nullptr);
    ~Application();

    frmMain& window() { return *window_; }
    // What --record asks for: connect, select and load the database, tick both
    // channels, switch both recorders on. Says why (and shows it) when it could not.
    CommandResult startRecording(const QString& databaseName);
    const QString& dataFolder() const { return platform_.dataFolder; }

private:
    SystemClock systemClock_;
    QtTimerFactory qtTimers_;
    WindowMessageSink windowMessages_;
    // Set while the data folder is chosen: the data goes elsewhere than expected.
    QString dataFolderNotice_;
    Platform platform_;
    std::unique_ptr<mod8055> board_;
    // Before the window, so it goes after it: the window's last writes use it.
    modFkt fkt_;
    std::unique_ptr<frmMain> window_;
};
