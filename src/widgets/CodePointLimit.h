// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QValidator>

class QLineEdit;

// Holds a text box to at most `limit` characters counted as Unicode code points,
// as SQLite's length() counts them, never splitting a surrogate pair.
// QLineEdit::maxLength counts UTF-16 units instead. Applies to typing, pasting
// and setText() alike: text beyond the limit is cut off, as maxLength does.
class CodePointLimit : public QValidator
{
    Q_OBJECT
public:
    CodePointLimit(int limit, QObject* parent);

    State validate(QString& input, int& pos) const override;

    // Puts the limit on box, in place of its maxLength.
    static void apply(QLineEdit* box, int limit);

private:
    int limit_;
};
