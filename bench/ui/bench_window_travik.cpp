// The program's main window, built as main() builds it, on the demo board.
#include "BenchSupport.h"
#include "main/Wiring.h"
#include "main/frmMain.h"

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    const int64_t mainStart = bench::monotonicNs();
    bench::WindowRun run;
    if (!run.parse(argc, argv)) {
        std::fprintf(stderr, "Aufruf: bench_window_travik [--poll SEKUNDEN]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("travik"));
    const Options options = parseOptions({QStringLiteral("--demo")});
    // A folder of its own, so no run leaves a Datenbanken folder behind.
    QTemporaryDir programFolder;
    Application travik(options, programFolder.path(),
                       programFolder.filePath(QStringLiteral("user")));
    return bench::runWindow(run, bench::processStartNs(mainStart), mainStart, travik.window(),
                            [&] { travik.window().lblCon_Click(0); });
}
