// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What every command of travik-tool shares: reading its arguments, German
// messages on standard error, the exit codes.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

namespace tool {

enum Exit : int {
    exitOk = 0,
    exitBad = 1,   // the file is missing, no (whole) log database, or writing failed
    exitUsage = 2, // the command line is wrong
};

// A wrong command line; the message says what, the caller adds the way to the help.
struct UsageError
{
    QString message;
};

struct Arguments
{
    QStringList positional;
    QHash<QString, QString> values; // by the option's long name ("--output")
    QSet<QString> flags;
    bool has(const QString& flag) const { return flags.contains(flag); }
};

struct KnownOptions
{
    QStringList valued; // long names; "-o" is the short name of "--output"
    QStringList flags;  // "-h" is the short name of "--help"
};

// The one log database a command works on; throws UsageError for none or more.
QString theLogFile(const Arguments& a);

// Throws UsageError for an unknown option, a missing or repeated value.
Arguments parseArguments(const QStringList& args, const KnownOptions& known);

void printOut(const QString& text);
void printOutBytes(const std::string& bytes);
void printErr(const QString& text);

// Runs one command: a dao::Error ends it with its message and exit code 1, a
// UsageError with its message, the way to the help and exit code 2.
int runCommand(const QString& command, const std::function<int()>& body);

// Runs body again while the file changed under a read without locks, up to a
// few times; then gives up with exit code 1.
int withRetries(const std::function<int()>& body);

} // namespace tool
