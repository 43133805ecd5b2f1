// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/CodePointLimit.h"

#include <QLineEdit>

namespace {

bool pairAt(const QString& s, qsizetype i)
{
    return i + 1 < s.size() && s[i].isHighSurrogate() && s[i + 1].isLowSurrogate();
}

qsizetype codePoints(const QString& s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); i += pairAt(s, i) ? 2 : 1)
        ++n;
    return n;
}

} // namespace

CodePointLimit::CodePointLimit(int limit, QObject* parent) : QValidator(parent), limit_(limit) {}

QValidator::State CodePointLimit::validate(QString& input, int& pos) const
{
    qsizetype excess = codePoints(input) - limit_;
    if (excess <= 0)
        return Acceptable;
    // What was just typed or pasted ends at the cursor: cut it first, as maxLength
    // does, so the text already there stays.
    qsizetype at = qBound(qsizetype(0), qsizetype(pos), input.size());
    if (at > 0 && at < input.size() && pairAt(input, at - 1))
        ++at; // never between the halves of a pair
    qsizetype from = at;
    while (excess > 0 && from > 0) {
        from -= (from >= 2 && pairAt(input, from - 2)) ? 2 : 1;
        --excess;
    }
    input.remove(from, at - from);
    pos = int(from);
    if (excess > 0) {
        // More than the limit before anything was added: keep the first characters.
        qsizetype end = 0;
        for (int n = 0; n < limit_ && end < input.size(); ++n)
            end += pairAt(input, end) ? 2 : 1;
        input.truncate(end);
        pos = int(qMin<qsizetype>(pos, end));
    }
    return Acceptable;
}

void CodePointLimit::apply(QLineEdit* box, int limit)
{
    // maxLength would cut at UTF-16 units, perhaps inside a pair: back to Qt's default.
    box->setMaxLength(32767);
    box->setValidator(new CodePointLimit(limit, box));
}
