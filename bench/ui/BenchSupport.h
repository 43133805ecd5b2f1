#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sys/resource.h>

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
//   --poll SECONDS     start polling at the first show; print the CPU time of SECONDS
//                      of polling from one second after the show, end
struct WindowRun
{
    int pollSeconds = 0;
    bool parse(int argc, char** argv)
    {
        for (int i = 1; i < argc; ++i) {
            if (QByteArray(argv[i]) == "--poll" && i + 1 < argc)
                pollSeconds = std::atoi(argv[++i]);
            else
                return false;
        }
        return true;
    }
};

// Shows the window and runs it as WindowRun says; returns the exit code.
// mainNs: the start of main(); before it the libraries were loaded.
inline int runWindow(const WindowRun& run, int64_t startNs, int64_t mainNs, QWidget& window,
                     const std::function<void()>& startPolling)
{
    result("main_entry_ms", double(mainNs - startNs) / 1e6);
    result("window_built_ms", double(monotonicNs() - startNs) / 1e6);
    FirstExpose firstExpose([&] {
        result("startup_ms", double(monotonicNs() - startNs) / 1e6);
        if (run.pollSeconds <= 0) {
            // Let the first paint and whatever follows it settle before reading the memory.
            QTimer::singleShot(500, [] {
                result("rss_kb", double(residentKb()));
                QCoreApplication::exit(0);
            });
            return;
        }
        startPolling();
        // Measured from one second on: the first paint of the window is start-up, not polling.
        QTimer::singleShot(1000, [seconds = run.pollSeconds] {
            const double cpu0 = cpuMs();
            const int64_t wall0 = monotonicNs();
            QTimer::singleShot(seconds * 1000, [cpu0, wall0] {
                result("poll_cpu_ms", cpuMs() - cpu0);
                result("poll_wall_ms", double(monotonicNs() - wall0) / 1e6);
                result("rss_after_poll_kb", double(residentKb()));
                QCoreApplication::exit(0);
            });
        });
    });
    window.show();
    return QCoreApplication::exec();
}

} // namespace bench
