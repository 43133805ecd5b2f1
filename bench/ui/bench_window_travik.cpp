// SPDX-License-Identifier: GPL-3.0-or-later
// The program's main window, built as main() builds it, on the demo board.
#include "BenchSupport.h"
#include "main/EventListModel.h"
#include "main/Wiring.h"
#include "main/frmMain.h"
#include "widgets/FileList.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <utility>

int main(int argc, char** argv)
{
    const int64_t mainStart = bench::monotonicNs();
    bench::WindowRun run;
    if (!run.parse(argc, argv, true)) {
        std::fprintf(stderr, "Aufruf: bench_window_travik [--poll SEKUNDEN] [--program-folder "
                             "ORDNER] [--fill-lists ZEILEN] [--refreshes N]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("travik"));
    const Options options = parseOptions({QStringLiteral("--demo")});
    // A folder of its own, so no run leaves a Datenbanken folder behind.
    QTemporaryDir ownFolder;
    const QString programFolder =
        run.programFolder.isEmpty() ? ownFolder.path() : run.programFolder;
    Application travik(options, programFolder, ownFolder.filePath(QStringLiteral("user")));
    frmMain& w = travik.window();
    // The files a run adds go again at its end.
    struct Tidy
    {
        QString folder;
        ~Tidy()
        {
            for (const QString& n : QDir(folder).entryList({QStringLiteral("Neu *")}, QDir::Files))
                QFile::remove(folder + QLatin1Char('/') + n);
        }
    } tidy{travik.dataFolder()};
    // The data folder is read while the window is shown: when its list is there.
    bool listed = false;
    QObject::connect(w.findChild<FileList*>(QStringLiteral("flOrt")), &FileList::folderRead, [&] {
        if (!std::exchange(listed, true))
            bench::result("list_ready_ms",
                          double(bench::monotonicNs() - bench::processStartNs(mainStart)) / 1e6);
    });
    return bench::runWindow(
        run, bench::processStartNs(mainStart), mainStart, w, [&] { w.lblCon_Click(0); },
        [&](int lines) {
            // Lines as the recorders make them, a day's worth at their highest rate.
            const QDateTime start(QDate(2026, 12, 18), QTime(0, 0));
            for (int i = 0; i < lines; ++i) {
                const QDateTime at = start.addSecs(i);
                w.lsEventsDigModel->addTop(EventLine{
                    EventLine::Kind::Digital, QStringLiteral("Digital%1").arg(i % 5 + 1), 0, at});
                w.lsEventsAnaModel->addTop(EventLine{EventLine::Kind::Analog,
                                                     QStringLiteral("Analog%1").arg(i % 2 + 1),
                                                     i * 7 % 256, at});
            }
        },
        [&] { w.Command1_Click(); },
        [&](int i) {
            QFile(travik.dataFolder() + QStringLiteral("/Neu %1").arg(i))
                .open(QIODevice::WriteOnly);
        });
}
