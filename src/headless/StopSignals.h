// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP, delivered into the event loop through a
// self-pipe: the handler itself only writes a byte. A second SIGINT after
// the first stop request ends the process at once.
class StopSignals : public QObject
{
public:
    explicit StopSignals(std::function<void(int)> onStop, QObject* parent = nullptr);
    ~StopSignals() override;

private:
    void readPipe();

    std::function<void(int)> onStop_;
    QSocketNotifier* notifier_ = nullptr;
};
