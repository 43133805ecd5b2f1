// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace board {

struct SimInputs
{
    int32_t digital = 0;
    int32_t analog1 = 0;
    int32_t analog2 = 0;
    bool operator==(const SimInputs& o) const
    {
        return digital == o.digital && analog1 == o.analog1 && analog2 == o.analog2;
    }
};

// One line "DIGITALMASK ANALOG1 ANALOG2": three decimal integers, separated by
// blanks or tabs, an optional line end; the analog values 0 to 255, as the
// board measures them. Anything else is malformed.
std::optional<SimInputs> parseSimInputs(const QByteArray& text);

// A file of inputs, read again whenever it changes. Polling it costs one stat().
class SimInputFile
{
public:
    explicit SimInputFile(QString path);

    // Checks the file and re-reads it if it changed since the last poll.
    // True when what it reads as (inputs or problem) changed.
    bool poll();
    const SimInputs& inputs() const { return inputs_; }
    // Empty while the file reads well; else why all inputs read inactive.
    const QString& problem() const { return problem_; }
    const QString& path() const { return path_; }

private:
    void load();

    QString path_;
    QByteArray nativePath_;
    bool statValid_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    off_t size_ = 0;
    int64_t mtimeNs_ = 0;
    int64_t ctimeNs_ = 0;
    SimInputs inputs_;
    QString problem_;
};

} // namespace board
