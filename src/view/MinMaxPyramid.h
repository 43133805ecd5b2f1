// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The smallest and largest of any stretch of a value array, in a few steps
// whatever its length: each level holds both for blocks of 16 of the level
// below, so a stretch is a few whole blocks per level plus its two ragged ends.
// About 0.27 bytes per value.

#include <QtGlobal>
#include <cstddef>
#include <vector>

namespace view {

class MinMaxPyramid
{
public:
    static constexpr std::size_t fanout = 16;

    struct Range
    {
        qint16 min;
        qint16 max;
    };

    // The value appended to the array this pyramid belongs to.
    void append(qint16 v);
    std::size_t size() const { return m_count; }

    // Of values[from, to); values is the array appended to, from < to <= size().
    Range range(const qint16* values, std::size_t from, std::size_t to) const;

    // Gives back what the arrays hold in reserve.
    void shrink();
    // Bytes held, for the memory figures.
    std::size_t bytes() const;

private:
    // Level k: blocks of fanout^(k+1) values; the last may still be filling.
    // Level k + 1 exists once a block of level k is complete.
    std::vector<std::vector<Range>> m_levels;
    std::size_t m_count = 0;
};

} // namespace view
