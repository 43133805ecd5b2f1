// SPDX-License-Identifier: GPL-3.0-or-later
// travik-view: the viewer window for log databases.

#include "platform/Clock.h"
#include "platform/DataFolder.h"
#include "platform/Timer.h"
#include "view/ViewerOptions.h"
#include "view/ViewerWindow.h"
#include "widgets/WindowMessageSink.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>

namespace {

// An installed program keeps its data with the user, as travik decides it.
bool isInstalledProgramFolder(const QString& folder)
{
    // Both paths are made canonical so that a symbolic link or a ".." on either side does not make
    // the same folder look like two.
    const QString here = QDir(folder).canonicalPath();
    return here == QDir(QStringLiteral(TRAVIK_INSTALL_BINDIR)).canonicalPath();
}

} // namespace

// Turns the command line into one viewer window and runs it until it closes. The exit code is 2
// for bad usage, 0 after help or version, and 1 when a requested screenshot cannot be saved.
int main(int argc, char** argv)
{
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
    // Parsed before QApplication exists, so help, version and usage errors also work where no
    // display can be opened.
    const ViewerOptions options = parseViewerOptions(args);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "travik-view: %s\n\n%s", qPrintable(options.error),
                     qPrintable(viewerHelpText()));
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(viewerHelpText()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("travik-view %s\n", TRAVIK_VERSION);
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("travik-view"));
    QApplication::setApplicationVersion(QStringLiteral(TRAVIK_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("io.github.travik.TravikView"));

    // The folder travik writes into: beside the program, or the user's.
    const QString programFolder = QApplication::applicationDirPath();
    const QString userData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             QStringLiteral("/travik");
    const QString dataFolder = resolveDataFolder(
        isInstalledProgramFolder(programFolder) ? QString() : programFolder, userData);

    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("travik"),
                       QStringLiteral("travik-view"));
    // These objects are declared before the window because locals are destroyed in reverse order:
    // they must still exist while the window is torn down.
    SystemClock clock;
    QtTimerFactory timers;
    WindowMessageSink messages;
    Platform platform{clock, timers, messages, dataFolder};
    ViewerWindow window(platform, settings);
    // The sink has to exist before the window, which gets it through platform, so the parent can
    // only be supplied afterwards.
    messages.setParent(&window);
    window.show();
    if (!options.file.isEmpty() && window.openFile(options.file) && options.follow)
        window.setFollow(true);
    if (!options.screenshot.isEmpty()) {
        // The timer fires only once app.exec() is running, which gives the window half a second to
        // be laid out and painted. Capturing by reference holds because main's locals live until
        // exec() returns.
        QTimer::singleShot(500, &app, [&] {
            const bool saved = window.grab().save(options.screenshot, "PNG");
            if (!saved)
                std::fprintf(stderr, "travik-view: das Bild %s kann nicht gespeichert werden.\n",
                             qPrintable(options.screenshot));
            QApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
