// SPDX-License-Identifier: GPL-3.0-or-later
#include "tool/CommandLine.h"

#include "db/Dao.h"
#include "logread/LogReader.h"

#include <cstdio>
#include <exception>

namespace tool {

// Gives the commands their common frame, from the raw arguments to the exit code. A command puts
// its work into runCommand, which turns exceptions into messages and exit codes; inside it,
// parseArguments sorts the arguments and theLogFile picks the single database, both throwing
// UsageError. Work that reads the log goes through withRetries, which repeats it when the file
// changed. The print functions do not report failed writes themselves; runCommand looks for them
// on standard output at the end.
Arguments parseArguments(const QStringList& args, const KnownOptions& known)
{
    Arguments out;
    bool optionsEnd = false;
    for (int i = 0; i < args.size(); ++i) {
        QString a = args[i];
        // A lone "-" counts as a positional argument, and so does everything after "--", even if
        // it starts with a dash.
        if (optionsEnd || a == QLatin1String("-") || !a.startsWith(QLatin1Char('-'))) {
            out.positional << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            optionsEnd = true;
            continue;
        }
        QString value;
        bool inlineValue = false;
        if (a.startsWith(QLatin1String("--"))) {
            const int eq = a.indexOf(QLatin1Char('='));
            // Splits at the first equals sign: "--channel=a=b" gives the value "a=b". "--output="
            // gives an empty value that still counts as given, so the next argument is not taken.
            if (eq > 0) {
                value = a.mid(eq + 1);
                a = a.left(eq);
                inlineValue = true;
            }
        } else if (a == QLatin1String("-o")) {
            a = QStringLiteral("--output");
        } else if (a == QLatin1String("-h")) {
            a = QStringLiteral("--help");
        } else {
            throw UsageError{QStringLiteral("Unbekannte Option „%1“.").arg(a)};
        }
        if (known.flags.contains(a)) {
            if (inlineValue)
                throw UsageError{QStringLiteral("Die Option %1 hat keinen Wert.").arg(a)};
            // Flags form a set, so repeating one is harmless, while a repeated value is refused
            // below.
            out.flags.insert(a);
            continue;
        }
        if (!known.valued.contains(a))
            throw UsageError{QStringLiteral("Unbekannte Option „%1“.").arg(a)};
        if (!inlineValue) {
            if (i + 1 >= args.size())
                throw UsageError{QStringLiteral("Zur Option %1 fehlt der Wert.").arg(a)};
            // The next argument is taken whatever it looks like, which lets "-o -" through with
            // "-" as the value.
            value = args[++i];
        }
        if (out.values.contains(a))
            throw UsageError{QStringLiteral("Die Option %1 ist mehrfach angegeben.").arg(a)};
        out.values.insert(a, value);
    }
    return out;
}

void printOut(const QString& text)
{
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, std::size_t(b.size()), stdout);
}

void printOutBytes(const std::string& bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void printErr(const QString& text)
{
    // Standard output is buffered and standard error is written at once; flushing first keeps the
    // order when both go to the same terminal.
    std::fflush(stdout);
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, std::size_t(b.size()), stderr);
    std::fflush(stderr);
}

int runCommand(const QString& command, const std::function<int()>& body)
{
    const QString prefix = QStringLiteral("travik-tool %1: ").arg(command);
    try {
        const int rc = body();
        // Buffered output may fail only when it is flushed, for instance on a full disk, and
        // ferror remembers earlier failed writes. Either way a success from body becomes exitBad.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            printErr(prefix + QStringLiteral("Die Ausgabe konnte nicht vollständig geschrieben "
                                             "werden.\n"));
            return exitBad;
        }
        return rc;
    } catch (const UsageError& e) {
        printErr(prefix + e.message +
                 QStringLiteral("\nHilfe: travik-tool %1 --help\n").arg(command));
        return exitUsage;
    } catch (const dao::Error& e) {
        printErr(prefix + e.message() + QLatin1Char('\n'));
        return exitBad;
    } catch (const std::exception& e) {
        printErr(prefix +
                 QStringLiteral("Unerwarteter Fehler: %1\n").arg(QString::fromLocal8Bit(e.what())));
        return exitBad;
    }
}

int withRetries(const std::function<int()>& body)
{
    // The loop ends only by a return or an exception. The first two FileChanged start body again
    // at once; the third becomes a dao::Error, which runCommand turns into exit code 1. Other
    // exceptions pass straight through. Since body can run three times, it must reset whatever it
    // changes outside itself.
    constexpr int attempts = 3;
    for (int i = 1;; ++i) {
        try {
            return body();
        } catch (const logread::FileChanged& e) {
            if (i == attempts)
                throw dao::Error(
                    e.message() +
                    QStringLiteral(" Ein anderes Programm schreibt gerade hinein, ohne dass "
                                   "sich ein einheitlicher Stand lesen ließ (%1 Versuche). "
                                   "Bitte den Befehl wiederholen.")
                        .arg(attempts));
        }
    }
}

QString theLogFile(const Arguments& a)
{
    if (a.positional.isEmpty())
        throw UsageError{QStringLiteral("Es fehlt die Log-Datenbank (DATEI).")};
    if (a.positional.size() > 1)
        throw UsageError{QStringLiteral("Nur eine DATEI, nicht auch „%1“.").arg(a.positional[1])};
    return a.positional[0];
}

} // namespace tool
