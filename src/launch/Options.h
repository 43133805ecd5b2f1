// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "board/BoardDriver.h"
#include "platform/Channels.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>

class Clock;

// The command line, for the window and for recording without one.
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

    // Recording without a window, and what a user would click there.
    bool headless = false;
    QString dbPath; // a path, in place of a name in the data folder
    int card = 0;
    int periodSeconds = 1;
    std::array<bool, channels::analog> analogChannels{true, true};
    bool digital = true;
    bool analog = true;
    int retrySeconds = 2;
    bool quiet = false;

    // Set when the command line cannot be used; says why.
    QString error;
};

// The command line without the program name.
Options parseOptions(const QStringList& arguments);
// The same from the bytes the program was given: an argument that is not
// valid text (UTF-8) is refused, since as text it would name another file.
Options parseCommandLine(const QList<QByteArray>& arguments);
QString helpText();

// Reads argv before any Qt object exists: --help, --version and usage errors
// are answered here, without a display. Returns their exit code, or -1 when
// the program goes on with *options.
int readCommandLine(int argc, char** argv, Options* options);

// The board the options ask for, made on the first driver call.
board::DriverFactory driverFactory(const Options& options, const Clock& clock);

// The folder "Datenbanken" for a program in programFolder: next to it, or,
// for an installed program, below the user's data folder. notice: set when
// something else stands where the folder should be (see resolveDataFolder).
QString programDataFolder(const QString& programFolder, const QString& userDataFolder,
                          QString* notice = nullptr);
