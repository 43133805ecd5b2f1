// SPDX-License-Identifier: GPL-3.0-or-later
// The reference: a bare Qt window of the same size with a menu bar and a 50 ms
// timer that sets seven labels from the same demo inputs.
#include "BenchSupport.h"
#include "board/SimulatedBoard.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <array>

// Shows a bare window and keeps seven labels moving, so its cost can be set beside that of a
// fuller window. Arguments are parsed before any Qt object exists, and a bad one ends the run with
// code 2. The timer is set up but idle until the callback given to bench::runWindow notes the
// start time and starts it. From then on each tick turns the elapsed time into demo inputs and
// writes them to the labels.
int main(int argc, char** argv)
{
    const int64_t mainStart = bench::monotonicNs();
    bench::WindowRun run;
    if (!run.parse(argc, argv)) {
        std::fprintf(stderr, "Aufruf: bench_window_bare [--poll SEKUNDEN]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowFlags(window.windowFlags() | Qt::FramelessWindowHint);
    window.menuBar()->addMenu(QStringLiteral("Datenbank"))->addAction(QStringLiteral("Anlegen"));
    auto* client = new QWidget;
    client->setFixedSize(657, 568);
    window.setCentralWidget(client);
    // The menu bar's height is added on top, so the client area keeps its full 568 pixels.
    window.setFixedSize(657, 568 + window.menuBar()->sizeHint().height());
    std::array<QLabel*, 7> labels{};
    for (int i = 0; i < 7; ++i) {
        labels[size_t(i)] = new QLabel(QStringLiteral("0"), client);
        labels[size_t(i)]->setGeometry(20 + 80 * i, 20, 70, 20);
    }
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(50);
    int64_t startedAt = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Nanoseconds become whole milliseconds: 2,500,000,000 ns after the start asks for the
        // inputs at 2500.
        const auto in =
            board::SimulatedBoard::demoInputs((bench::monotonicNs() - startedAt) / 1000000);
        // One label per bit, lowest first: a mask of 5 (binary 101) puts 1 in the first and third
        // labels and 0 in the others.
        for (int i = 0; i < 5; ++i)
            labels[size_t(i)]->setText(QString::number((in.digital >> i) & 1));
        labels[5]->setText(QString::number(in.analog1));
        labels[6]->setText(QString::number(in.analog2));
    });
    return bench::runWindow(run, bench::processStartNs(mainStart), mainStart, window, [&] {
        // Set before the timer starts; with startedAt still 0, a tick would pass the whole
        // monotonic clock reading as elapsed time.
        startedAt = bench::monotonicNs();
        timer.start();
    });
}
