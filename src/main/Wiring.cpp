#include "main/Wiring.h"

#include "board/SimulatedBoard.h"
#include "board/hid/HidDriver.h"
#include "board/mod8055.h"
#include "main/frmMain.h"
#include "platform/DataFolder.h"
#include "platform/Files.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>

namespace {

// An installed program keeps its data with the user, even when run by root.
bool isInstalledProgramFolder(const QString& folder)
{
#ifdef TRAVIK_INSTALL_BINDIR
    return QDir(folder).canonicalPath() == QDir(QStringLiteral(TRAVIK_INSTALL_BINDIR)).canonicalPath();
#else
    Q_UNUSED(folder);
    return false;
#endif
}

} // namespace

Options parseOptions(const QStringList& arguments)
{
    Options o;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else if (a == QLatin1String("--demo")) {
            o.board = Options::Board::Demo;
        } else if (a == QLatin1String("--sim-inputs") || a.startsWith(QLatin1String("--sim-inputs="))) {
            QString file;
            if (a.contains(QLatin1Char('=')))
                file = a.section(QLatin1Char('='), 1);
            else if (i + 1 < arguments.size())
                file = arguments[++i];
            if (file.isEmpty()) {
                o.error = QStringLiteral("--sim-inputs braucht eine Datei.");
                return o;
            }
            o.board = Options::Board::SimInputs;
            o.simInputs = file;
        } else if (a == QLatin1String("--record") && i + 1 < arguments.size()) {
            o.record = arguments[++i];
        } else if (a == QLatin1String("--screenshot") && i + 1 < arguments.size()) {
            o.screenshot = arguments[++i];
        } else {
            o.error = QStringLiteral("Unbekannte Option: %1").arg(a);
            return o;
        }
    }
    return o;
}

Options parseCommandLine(const QList<QByteArray>& arguments)
{
    QStringList text;
    for (const QByteArray& a : arguments) {
        const QString decoded = QFile::decodeName(a);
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

QString helpText()
{
    return QStringLiteral(
        "Aufruf: travik [Option]\n"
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
        "  --version            die Version\n");
}

Application::Application(const Options& options, const QString& programFolder,
                         const QString& userDataFolder, Clock* clock, TimerFactory* timers,
                         MessageSink* messages)
    : platform_{
          clock ? *clock : systemClock_, timers ? *timers : qtTimers_,
          messages ? *messages : windowMessages_,
          resolveDataFolder(isInstalledProgramFolder(programFolder) ? QString() : programFolder,
                            userDataFolder, &dataFolderNotice_)}
{
    board::DriverFactory factory;
    switch (options.board) {
    case Options::Board::Demo:
        factory = [this] { return std::make_unique<board::SimulatedBoard>(platform_.clock); };
        break;
    case Options::Board::SimInputs:
        factory = [file = options.simInputs] { return std::make_unique<board::SimulatedBoard>(file); };
        break;
    case Options::Board::Usb:
        factory = [] { return board::makeHidDriver(); };
        break;
    }
    board_ = std::make_unique<mod8055>(std::move(factory));
    window_ = std::make_unique<frmMain>(platform_, *board_, fkt_);
    windowMessages_.setParent(window_.get());
    if (!dataFolderNotice_.isEmpty()) {
        // Once, at start; a load replaces the status line as ever.
        if (!platform_.dataFolder.isEmpty())
            window_->lblStatusDB[0]->setText(
                QStringLiteral("Datenbanken in %1")
                    .arg(QDir::toNativeSeparators(platform_.dataFolder)));
        window_->lblStatusDB[0]->setToolTip(dataFolderNotice_);
        platform_.messages.showMessage(dataFolderNotice_);
    }
}

CommandResult Application::startRecording(const QString& databaseName)
{
    frmMain& w = *window_;
    CommandResult r;
    if (!w.bCardOnline)
        r = w.connectBoard();
    if (r.ok)
        r = w.selectDatabase(databaseName);
    if (r.ok)
        r = w.loadSelectedDatabase();
    if (r.ok) {
        w.chkAnalog[0]->setChecked(true);
        w.chkAnalog[1]->setChecked(true);
        r = w.switchDigital(true);
    }
    if (r.ok)
        r = w.switchAnalog(true);
    if (!r.ok)
        platform_.messages.showMessage(r.message);
    return r;
}

Application::~Application()
{
    window_.reset();
}
