// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/MinMaxPyramid.h"

#include <algorithm>

namespace view {

namespace {

void widen(MinMaxPyramid::Range& r, qint16 v)
{
    r.min = std::min(r.min, v);
    r.max = std::max(r.max, v);
}

void widen(MinMaxPyramid::Range& r, const MinMaxPyramid::Range& o)
{
    r.min = std::min(r.min, o.min);
    r.max = std::max(r.max, o.max);
}

} // namespace

void MinMaxPyramid::append(qint16 v)
{
    const std::size_t n = m_count++;
    if (m_levels.empty())
        m_levels.emplace_back();
    std::vector<Range>& bottom = m_levels[0];
    if (n % fanout == 0)
        bottom.push_back(Range{v, v});
    else
        widen(bottom.back(), v);
    // A range only ever reads whole blocks, so a block goes up a level once it
    // is complete: most values touch the lowest level only.
    if ((n + 1) % fanout != 0)
        return;
    Range r = bottom.back();
    std::size_t block = fanout * fanout;
    for (std::size_t k = 1;; ++k, block *= fanout) {
        if (k == m_levels.size())
            m_levels.emplace_back();
        std::vector<Range>& level = m_levels[k];
        if (n / block == level.size())
            level.push_back(r);
        else
            widen(level.back(), r);
        if ((n + 1) % block != 0)
            break;
        r = level.back();
    }
}

void MinMaxPyramid::shrink()
{
    for (std::vector<Range>& level : m_levels)
        level.shrink_to_fit();
}

MinMaxPyramid::Range MinMaxPyramid::range(const qint16* values, std::size_t from,
                                          std::size_t to) const
{
    Range r{values[from], values[from]};
    std::size_t a = from;
    std::size_t b = to;
    while (a < b && a % fanout != 0)
        widen(r, values[a++]);
    while (b > a && b % fanout != 0)
        widen(r, values[--b]);
    a /= fanout;
    b /= fanout;
    for (std::size_t k = 0; a < b && k < m_levels.size(); ++k) {
        const std::vector<Range>& level = m_levels[k];
        const bool top = k + 1 == m_levels.size();
        while (a < b && (top || a % fanout != 0))
            widen(r, level[a++]);
        while (b > a && b % fanout != 0)
            widen(r, level[--b]);
        a /= fanout;
        b /= fanout;
    }
    return r;
}

std::size_t MinMaxPyramid::bytes() const
{
    std::size_t n = 0;
    for (const std::vector<Range>& level : m_levels)
        n += level.capacity() * sizeof(Range);
    return n;
}

} // namespace view
