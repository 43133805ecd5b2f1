// SPDX-License-Identifier: GPL-3.0-or-later
#include "headless/StopSignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// File scope, because a signal handler is given no object: onSignal() writes to pipeFds[1] and
// readPipe() drains pipeFds[0], which serves one StopSignals at a time.
int pipeFds[2] = {-1, -1};
volatile sig_atomic_t stopRequested = 0;

void onSignal(int sig)
{
    // _exit() runs no destructors or exit handlers, which must not run inside a signal handler;
    // 130 is 128 plus SIGINT's 2.
    if (stopRequested && sig == SIGINT)
        ::_exit(130);
    stopRequested = 1;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // The handler may interrupt code that is about to look at errno, so write() must not change
    // it.
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals(std::function<void(int)> onStop, QObject* parent)
    : QObject(parent), onStop_(std::move(onStop))
{
    // Non-blocking, so the handler cannot hang on a full pipe and readPipe()'s loop ends once the
    // pipe is empty.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::readPipe);
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

StopSignals::~StopSignals()
{
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

void StopSignals::readPipe()
{
    unsigned char byte = 0;
    while (::read(pipeFds[0], &byte, 1) == 1)
        if (onStop_)
            onStop_(byte);
}
