// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/Wiring.h"
#include "main/frmMain.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Recording without a window runs in a program of its own that links no GUI
// module: found next to this one (a build) or in its libexec folder (installed),
// never through PATH.
[[noreturn]] void runHeadless(char** argv)
{
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string();
    dir = dir.substr(0, dir.rfind('/') + 1);
    for (const std::string& candidate :
         {dir + "travik-headless", dir + TRAVIK_HELPER_FROM_BIN "/travik-headless"}) {
        if (::access(candidate.c_str(), X_OK) == 0) {
            ::execv(candidate.c_str(), argv);
            break;
        }
    }
    std::fprintf(stderr, "travik: das Programm travik-headless fehlt neben %s.\n", self);
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0)
            runHeadless(argv);

    // Before any GUI object: help, version and usage errors answer without a display.
    Options options;
    if (const int code = readCommandLine(argc, argv, &options); code >= 0)
        return code;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("travik"));
    QApplication::setApplicationVersion(QStringLiteral(TRAVIK_VERSION));
    // Lets a Wayland compositor match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.travik.Travik"));
    Application travik(options, QApplication::applicationDirPath(),
                       QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    travik.window().show();
    // Nobody may be watching the window: what goes wrong goes to stderr too.
    travik.setReport([](const QString& text) {
        std::fprintf(stderr, "travik: %s\n", text.toLocal8Bit().constData());
    });
    if (!options.record.isEmpty())
        travik.startRecording(options.record);
    if (!options.screenshot.isEmpty()) {
        // After a few seconds of polling, so the picture shows the inputs moving.
        if (options.board != Options::Board::Usb && !travik.window().bCardOnline)
            travik.window().lblCon_Click(0);
        QTimer::singleShot(2500, &app, [&] {
            const bool saved = travik.window().grab().save(options.screenshot, "PNG");
            QApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
