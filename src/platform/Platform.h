// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class Clock;
class TimerFactory;
class MessageSink;

// What the windows stand on; main() builds the real one, tests a virtual one.
struct Platform
{
    Clock& clock;
    TimerFactory& timers;
    MessageSink& messages;
    // The folder "Datenbanken" that holds the log databases.
    QString dataFolder;
};
