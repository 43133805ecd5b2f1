// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sys/resource.h>
#include <vector>

// Small helpers shared by the benchmark executables. Results go to stdout as
// "RESULT key=value" lines that bench/run collects.
namespace bench {

inline int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// When the process was started: bench_launch hands in the moment just before
// the spawn, so loading the libraries counts too. Without it: the start of main().
inline int64_t processStartNs(int64_t fallback)
{
    const char* t0 = std::getenv("TRAVIK_BENCH_T0");
    return t0 ? std::strtoll(t0, nullptr, 10) : fallback;
}

inline long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Bytes this process caused to be written to storage so far (/proc/self/io),
// counted by the page cache in whole pages; -1 when unknown.
inline long writeBytes()
{
    QFile f(QStringLiteral("/proc/self/io"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("write_bytes:"))
            return line.mid(12).trimmed().toLong();
    }
    return -1;
}

// Times the process's threads gave up the processor to wait (for a timer,
// for input): its wake-ups.
inline long voluntarySwitches()
{
    long sum = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(t) + QStringLiteral("/status"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                sum += line.mid(24).trimmed().toLong();
    }
    return sum;
}

// User plus system CPU time of this process.
inline double cpuMs()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

inline void result(const char* key, double value)
{
    std::printf("RESULT %s=%.4f\n", key, value);
    std::fflush(stdout);
}

// Calls back once, at the first expose of a top-level window.
class FirstExpose : public QObject
{
public:
    explicit FirstExpose(std::function<void()> onExpose) : onExpose_(std::move(onExpose))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!done_ && event->type() == QEvent::Expose) {
            auto* w = qobject_cast<QWindow*>(watched);
            if (w && w->isExposed()) {
                done_ = true;
                QCoreApplication::instance()->removeEventFilter(this);
                onExpose_();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onExpose_;
    bool done_ = false;
};

// The two window benchmarks run the same way:
//   (no option)        print the start-up time and the resident memory after show, end
//   --poll SECONDS     start polling at the first show; print the CPU time and the
//                      wake-ups of SECONDS of polling from one second after the show, end
//   --idle SECONDS     the same without polling: nothing connected
// and the program's window besides (bench_window_travik):
//   --program-folder DIR   the program's folder, with its Datenbanken as made beforehand
//   --fill-lists N         before the memory is read, both event lists get N lines
//   --refreshes N          after the show, N clicks on Refrech, each timed, the folder
//                          as it was; then N more, each after a new file came
struct WindowRun
{
    int pollSeconds = 0;
    bool idle = false;
    QString programFolder;
    int fillLists = 0;
    int refreshes = 0;
    bool parse(int argc, char** argv, bool window = false)
    {
        for (int i = 1; i < argc; ++i) {
            const QByteArray a(argv[i]);
            if ((a == "--poll" || a == "--idle") && i + 1 < argc) {
                idle = a == "--idle";
                pollSeconds = std::atoi(argv[++i]);
            } else if (window && a == "--program-folder" && i + 1 < argc)
                programFolder = QString::fromLocal8Bit(argv[++i]);
            else if (window && a == "--fill-lists" && i + 1 < argc)
                fillLists = std::atoi(argv[++i]);
            else if (window && a == "--refreshes" && i + 1 < argc)
                refreshes = std::atoi(argv[++i]);
            else
                return false;
        }
        return true;
    }
};

// Shows the window and runs it as WindowRun says; returns the exit code.
// mainNs: the start of main(); before it the libraries were loaded.
// fillLists, refresh and change: what --fill-lists and --refreshes do, for the
// program's window; change(i) puts a new file into the folder.
inline int runWindow(const WindowRun& run, int64_t startNs, int64_t mainNs, QWidget& window,
                     const std::function<void()>& startPolling,
                     const std::function<void(int)>& fillLists = {},
                     const std::function<void()>& refresh = {},
                     const std::function<void(int)>& change = {})
{
    result("main_entry_ms", double(mainNs - startNs) / 1e6);
    result("window_built_ms", double(monotonicNs() - startNs) / 1e6);
    FirstExpose firstExpose([&] {
        result("startup_ms", double(monotonicNs() - startNs) / 1e6);
        if (run.pollSeconds <= 0) {
            // Let the first paint and whatever follows it settle before reading the memory.
            QTimer::singleShot(500, [&run, fillLists, refresh, change] {
                result("rss_kb", double(residentKb()));
                if (run.fillLists > 0 && fillLists) {
                    fillLists(run.fillLists);
                    QCoreApplication::processEvents();
                    result("rss_full_lists_kb", double(residentKb()));
                }
                if (run.refreshes > 0 && refresh) {
                    for (const bool changed : {false, true}) {
                        std::vector<double> ms;
                        for (int i = 0; i < run.refreshes; ++i) {
                            if (changed && change)
                                change(i);
                            const int64_t t0 = monotonicNs();
                            refresh();
                            // The list repainted, as a click's event would end.
                            QCoreApplication::processEvents();
                            ms.push_back(double(monotonicNs() - t0) / 1e6);
                        }
                        std::sort(ms.begin(), ms.end());
                        result(changed ? "refresh_changed_ms" : "refresh_ms", ms[ms.size() / 2]);
                    }
                    result("rss_after_refresh_kb", double(residentKb()));
                }
                QCoreApplication::exit(0);
            });
            return;
        }
        if (!run.idle)
            startPolling();
        // Measured from one second on: the first paint of the window is start-up, not polling.
        QTimer::singleShot(1000, [seconds = run.pollSeconds] {
            const double cpu0 = cpuMs();
            const int64_t wall0 = monotonicNs();
            const long switches0 = voluntarySwitches();
            QTimer::singleShot(seconds * 1000, [cpu0, wall0, switches0] {
                const double wallMs = double(monotonicNs() - wall0) / 1e6;
                result("poll_cpu_ms", cpuMs() - cpu0);
                result("poll_wall_ms", wallMs);
                // The timer that ends the run wakes the program once more.
                result("wakeups_per_s",
                       double(voluntarySwitches() - switches0 - 1) * 1000 / wallMs);
                result("rss_after_poll_kb", double(residentKb()));
                QCoreApplication::exit(0);
            });
        });
    });
    window.show();
    return QCoreApplication::exec();
}

} // namespace bench
