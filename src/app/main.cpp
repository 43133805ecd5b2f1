#include "main/Wiring.h"
#include "main/frmMain.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("travik"));
    QApplication::setApplicationVersion(QStringLiteral(TRAVIK_VERSION));

    // The bytes as given: a name that is not text must not become another one.
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
    const Options options = parseCommandLine(args);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "%s\n\n%s", qPrintable(options.error), qPrintable(helpText()));
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(helpText()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("travik %s\n", TRAVIK_VERSION);
        return 0;
    }

    Application travik(options, QApplication::applicationDirPath(),
                       QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    travik.window().show();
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
