// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "board/BoardDriver.h"
#include "board/BoardError.h"

#include <QStringList>

// A board whose inputs a test sets tick by tick; it records every call.
class FakeBoard : public board::BoardDriver
{
public:
    // A missing library throws before closed is touched. Otherwise only card 0 with an openResult
    // of 0 or more connects; open(1) returns -1 and leaves the board closed.
    int32_t open(int32_t card) override
    {
        calls << QStringLiteral("open(%1)").arg(card);
        if (!missingLibrary.isEmpty())
            throw board::Error(missingLibrary);
        closed = card != 0 || openResult < 0;
        return card == 0 ? openResult : -1;
    }
    void close() override
    {
        calls << QStringLiteral("close");
        closed = true;
    }
    // An empty result means that the inputs can be read. A closed board is reported ahead of any
    // reason set in unreadable.
    std::optional<QString> noReading() const override
    {
        if (closed)
            return QStringLiteral("die 8055 ist nicht verbunden");
        return unreadable;
    }
    // Reads are counted instead of being added to calls, and return the set values even while
    // closed.
    int32_t readDigital() override
    {
        ++digitalReads;
        return mask;
    }
    void readAnalog(int32_t& a1, int32_t& a2) override
    {
        ++analogReads;
        a1 = analog1;
        a2 = analog2;
    }
    // The swap empties the member, so each notice is handed out once.
    std::optional<board::Notice> takeNotice() override
    {
        std::optional<board::Notice> n;
        n.swap(notice);
        return n;
    }

    int32_t openResult = 0;
    QString missingLibrary;
    int32_t mask = 0;
    int32_t analog1 = 0;
    int32_t analog2 = 0;
    std::optional<board::Notice> notice;
    bool closed = true;
    // Set: the reads measure nothing, for this reason.
    std::optional<QString> unreadable;
    QStringList calls;
    int digitalReads = 0;
    int analogReads = 0;
};
