// SPDX-License-Identifier: GPL-3.0-or-later
#include "launch/Options.h"

#include "board/SimulatedBoard.h"
#include "board/hid/HidDriver.h"
#include "platform/DataFolder.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <cstdio>

namespace {

// An installed program keeps its data with the user, even when run by root:
// installed under the configured prefix, or from the Debian package, whose
// prefix is /usr whatever the build was configured with.
bool isInstalledProgramFolder(const QString& folder)
{
#ifdef TRAVIK_INSTALL_BINDIR
    // canonicalPath() resolves links and dots, so a program started through a linked folder still
    // matches the folder it was installed in.
    const QString here = QDir(folder).canonicalPath();
    for (const char* dir : {TRAVIK_INSTALL_BINDIR, TRAVIK_INSTALL_HELPERDIR, TRAVIK_PACKAGE_BINDIR,
                            TRAVIK_PACKAGE_HELPERDIR}) {
        if (here == QDir(QString::fromUtf8(dir)).canonicalPath())
            return true;
    }
    return false;
#else
    Q_UNUSED(folder);
    return false;
#endif
}

// A whole number from..to; false when the text is none.
bool wholeNumber(const QString& text, int from, int to, int& into)
{
    // toInt() clears ok for empty text, trailing letters and numbers too large for an int, so
    // these fail just like a number out of range; into keeps its old value in all these cases.
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < from || n > to)
        return false;
    into = n;
    return true;
}

} // namespace

Options parseOptions(const QStringList& arguments)
{
    Options o;
    // The names of given options that need --headless, in the order given. They are judged after
    // the loop, when it is known whether --headless was there.
    QStringList headlessOnly;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // "--name VALUE" or "--name=VALUE"; false (with o.error set) when the value is missing.
        auto value = [&](const char* name, const char* what, QString& into) {
            const QString option = QLatin1String(name);
            if (a == option) {
                // ++i moves the outer loop past the value, so it is not parsed as an option in the
                // next round. The next argument is taken whatever it looks like, even with leading
                // dashes.
                if (i + 1 < arguments.size())
                    into = arguments[++i];
            } else {
                // Skips the name and the "=": for "--card=2" the option has 6 characters, so
                // mid(7) gives "2". "--card=" gives an empty text and is reported as a missing
                // value.
                into = a.mid(option.size() + 1);
            }
            if (into.isEmpty())
                o.error = QStringLiteral("Bei %1 fehlt %2.").arg(option, QLatin1String(what));
            return !into.isEmpty();
        };
        auto is = [&a](const char* name) {
            // The "=" is part of the prefix test, so "--recording" is not mistaken for "--record";
            // it ends as an unknown option.
            return a == QLatin1String(name) || a.startsWith(QLatin1String(name) + QLatin1Char('='));
        };
        // Fetches the text through value(), then checks it against from..to, both ends included.
        // Either step sets o.error when it fails, so callers just return o.
        auto number = [&](const char* name, int from, int to, int& into) {
            QString text;
            if (!value(name, "eine Zahl", text))
                return false;
            if (!wholeNumber(text, from, to, into)) {
                o.error = QStringLiteral("%1 braucht eine ganze Zahl von %2 bis %3, nicht „%4“.")
                              .arg(QLatin1String(name))
                              .arg(from)
                              .arg(to)
                              .arg(text);
                return false;
            }
            // Noted after the value has proved good; a bad one has already ended the parsing with
            // its own message.
            headlessOnly << QLatin1String(name);
            return true;
        };
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else if (a == QLatin1String("--demo")) {
            // --demo and --sim-inputs write the same field, so the later one on the command line
            // decides.
            o.board = Options::Board::Demo;
        } else if (is("--sim-inputs")) {
            QString file;
            if (!value("--sim-inputs", "die Datei", file))
                return o;
            o.board = Options::Board::SimInputs;
            o.simInputs = file;
        } else if (is("--record")) {
            if (!value("--record", "der Name der Datenbank", o.record))
                return o;
        } else if (is("--screenshot")) {
            if (!value("--screenshot", "die Datei für das Bild", o.screenshot))
                return o;
        } else if (a == QLatin1String("--headless")) {
            o.headless = true;
        } else if (is("--db")) {
            if (!value("--db", "der Pfad der Datenbank", o.dbPath))
                return o;
            headlessOnly << QStringLiteral("--db");
        } else if (is("--card")) {
            if (!number("--card", 0, 3, o.card))
                return o;
        } else if (is("--period")) {
            if (!number("--period", 1, 30, o.periodSeconds))
                return o;
        } else if (is("--retry")) {
            if (!number("--retry", 1, 3600, o.retrySeconds))
                return o;
        } else if (is("--analog")) {
            QString list;
            if (!value("--analog", "die Kanäle", list))
                return o;
            // Both channels are on by default; a given list replaces that instead of adding to it.
            // "--analog 2" ends as {false, true}.
            o.analogChannels = {false, false};
            for (const QString& part : list.split(QLatin1Char(','))) {
                int channel = 0;
                // split() keeps empty parts, so "1," yields "1" and "", and the empty one is
                // refused here. A channel named twice just sets its flag again.
                if (!wholeNumber(part.trimmed(), 1, channels::analog, channel)) {
                    o.error = QStringLiteral("--analog nimmt die Kanäle 1 und 2, etwa „1,2“, "
                                             "nicht „%1“.")
                                  .arg(list);
                    return o;
                }
                // Channels count from 1 for the user and from 0 in the array.
                o.analogChannels[size_t(channel - 1)] = true;
            }
            headlessOnly << QStringLiteral("--analog");
        } else if (a == QLatin1String("--no-digital")) {
            o.digital = false;
            headlessOnly << a;
        } else if (a == QLatin1String("--no-analog")) {
            o.analog = false;
            headlessOnly << a;
        } else if (a == QLatin1String("--quiet")) {
            o.quiet = true;
            headlessOnly << a;
        } else {
            o.error = QStringLiteral("Unbekannte Option: %1").arg(a);
            return o;
        }
    }
    // Help and version need no valid combination of options: "--help --quiet" is answered and not
    // refused for the missing --headless.
    if (o.help || o.version)
        return o;
    if (o.headless) {
        // The two are equal when both are empty or both are set, so this refuses no database as
        // well as two. "--record A" alone gives false == true and passes.
        if (o.record.isEmpty() == o.dbPath.isEmpty())
            o.error = QStringLiteral("--headless braucht genau eine Datenbank: --record NAME "
                                     "oder --db PFAD.");
        else if (!o.screenshot.isEmpty())
            o.error =
                QStringLiteral("--screenshot geht nur mit dem Fenster, nicht mit --headless.");
    } else if (!headlessOnly.isEmpty()) {
        // Names the first such option: "--card 1 --quiet" without --headless complains about
        // --card.
        o.error = QStringLiteral("%1 gilt nur mit --headless.").arg(headlessOnly.first());
    }
    return o;
}

QString helpText()
{
    return QStringLiteral(
        "Aufruf: travik [Option]\n"
        "        travik --headless (--record NAME | --db PFAD) [Option]\n"
        "Datenlogger für die USB-Experimentierplatine 8055.\n"
        "\n"
        "  (ohne Option)        die Platine über USB\n"
        "  --demo               eine simulierte Platine mit eingebautem Muster\n"
        "  --sim-inputs DATEI   eine simulierte Platine; DATEI enthält eine Zeile\n"
        "                       \"DIGITALMASKE ANALOG1 ANALOG2\" (drei ganze Zahlen)\n"
        "                       und wird bei jeder Änderung neu gelesen\n"
        "  --record NAME        beim Start verbinden, die Datenbank NAME laden und\n"
        "                       die digitale und beide analogen Aufzeichnungen einschalten\n"
        "  --screenshot DATEI   ein Bild des Hauptfensters als PNG speichern und enden\n"
        "  --help               diese Hilfe\n"
        "  --version            die Version\n"
        "\n"
        "Aufzeichnen ohne Fenster (Meldungen auf der Standardfehlerausgabe):\n"
        "  --headless           ohne Fenster und ohne Bildschirm aufzeichnen\n"
        "  --db PFAD            die Datenbank unter PFAD statt NAME im Datenordner\n"
        "  --card N             die Platine mit der Kartenadresse N (0 bis 3)\n"
        "  --period SEKUNDEN    die analoge Periode, 1 bis 30 (Vorgabe 1)\n"
        "  --analog 1,2         die analogen Kanäle (Vorgabe beide)\n"
        "  --no-digital         keine digitale Aufzeichnung\n"
        "  --no-analog          keine analoge Aufzeichnung\n"
        "  --retry SEKUNDEN     eine fehlende Platine so oft neu suchen (Vorgabe 2)\n"
        "  --quiet              nur Fehler melden\n"
        "  Ende: 0 nach sauberem Halt (SIGTERM, SIGINT, SIGHUP), 1 wenn die Datenbank\n"
        "  beim Start nicht nutzbar ist, 2 bei falschen Optionen.\n"
        "\n"
        "Ein Wert steht nach einem Leerzeichen oder nach \"=\" (--record=NAME).\n");
}

// The returned function makes the board when it is called, not here. The demo variant keeps a
// reference to clock, so clock must outlive the factory; the file name for the simulated inputs is
// copied, so options need not.
board::DriverFactory driverFactory(const Options& options, const Clock& clock)
{
    switch (options.board) {
    case Options::Board::Demo:
        return [&clock] { return std::make_unique<board::SimulatedBoard>(clock); };
    case Options::Board::SimInputs:
        return [file = options.simInputs] { return std::make_unique<board::SimulatedBoard>(file); };
    case Options::Board::Usb:
        break;
    }
    return [] { return board::makeHidDriver(); };
}

// For an installed program resolveDataFolder() gets an empty program folder, which leaves it the
// user's data folder to work with.
QString programDataFolder(const QString& programFolder, const QString& userDataFolder,
                          QString* notice)
{
    return resolveDataFolder(isInstalledProgramFolder(programFolder) ? QString() : programFolder,
                             userDataFolder, notice);
}

// Turns the bytes into text and hands them to parseOptions(). The first argument that does not
// survive the conversion ends it: the result then holds the defaults and an error, and no option
// has been parsed.
Options parseCommandLine(const QList<QByteArray>& arguments)
{
    QStringList text;
    for (const QByteArray& a : arguments) {
        const QString decoded = QFile::decodeName(a);
        // Encoding the text again must give the same bytes. A lone byte 0xFF decodes to the
        // replacement character, which encodes to three other bytes, so the argument is refused.
        if (QFile::encodeName(decoded) != a) {
            Options o;
            o.error =
                QStringLiteral("Das Argument „%1“ ist kein gültiger Text (UTF-8) und lässt sich "
                               "nicht genau darstellen; es könnte eine andere Datei treffen. "
                               "Es wird nichts geöffnet und nichts geschrieben. Bitte die "
                               "Datei umbenennen.")
                    .arg(readableFileName(a));
            return o;
        }
        text << decoded;
    }
    return parseOptions(text);
}

int readCommandLine(int argc, char** argv, Options* options)
{
    // The bytes as given: a name that is not text must not become another one.
    QList<QByteArray> args;
    // Starts at 1 because argv[0] is the program name, which the parser would report as an unknown
    // option.
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
    *options = parseCommandLine(args);
    // Errors come before help and version, so "--help --nonsense" prints the error and returns 2.
    // The help text follows the message on stderr and leaves stdout empty for scripts.
    if (!options->error.isEmpty()) {
        std::fprintf(stderr, "%s\n\n%s", qPrintable(options->error), qPrintable(helpText()));
        return 2;
    }
    if (options->help) {
        std::fputs(qPrintable(helpText()), stdout);
        return 0;
    }
    if (options->version) {
        std::printf("travik %s\n", TRAVIK_VERSION);
        return 0;
    }
    // No exit code of its own: it tells the caller that *options is usable and the program should
    // go on.
    return -1;
}
