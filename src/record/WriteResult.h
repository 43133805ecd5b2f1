// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/EventLine.h"

#include <QString>
#include <algorithm>
#include <vector>

// What one record's write gave: the list line, or why nothing was stored.
struct WriteResult
{
    bool ok = false;
    EventLine line;  // when ok: the line for the event list
    QString notice;  // when ok: German, to be told once (another writer)
    QString failure; // when not: German, naming the file and the cause
    // What the failure is about (dao::Error::causeKey); the failure text
    // itself when empty.
    QString cause;
    // A failure the user has not been told of yet: one message per cause
    // while it lasts.
    bool report = false;
    // Written after failures: the cause is mended.
    bool recovered = false;
    // The analog channel (0 or 1) the record was for; -1 for a digital one.
    int channel = -1;
    // Handed to the writer of a log on a server: neither stored nor failed
    // yet. Its result comes later (ServerWrites::take).
    bool queued = false;
};

// Tells each cause of failure once while it lasts. A recorder with several
// channels has a source per channel: a cause is told when no channel has it
// already, and it is over when no channel has it any more.
class FailureFilter
{
public:
    explicit FailureFilter(int sources = 1) : open_(size_t(sources)) {}

    // Fills in report for a failure and recovered for a success.
    void apply(WriteResult& r, int source = 0)
    {
        QString& mine = open_[size_t(source)];
        if (r.ok) {
            r.recovered = !mine.isEmpty() && holders(mine) == 1;
            mine.clear();
        } else {
            // The cause, not the text: a text may hold a changing value.
            const QString& cause = r.cause.isEmpty() ? r.failure : r.cause;
            r.report = holders(cause) == 0;
            mine = cause;
        }
    }

private:
    int holders(const QString& cause) const
    {
        return int(std::count(open_.begin(), open_.end(), cause));
    }

    std::vector<QString> open_;
};
