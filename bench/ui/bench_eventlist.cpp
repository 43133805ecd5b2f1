// SPDX-License-Identifier: GPL-3.0-or-later
// One line added at the top of an event list and the list repainted: a list of
// 100,000 lines against one of 1,000, alternating, shown offscreen as in the window.
#include "BenchSupport.h"
#include "main/EventListModel.h"
#include "main/EventListView.h"

#include <QApplication>
#include <QHeaderView>
#include <QListView>
#include <QTableView>
#include <algorithm>
#include <type_traits>
#include <vector>

namespace {

// View: EventListView as in the window; QListView to compare: it lays out
// every row again after each insertion.
template <class View> struct List
{
    explicit List(int lines) : model(nullptr, lines)
    {
        view.setModel(&model);
        if constexpr (std::is_same_v<View, QListView>)
            view.setUniformItemSizes(true);
        view.setEditTriggers(QAbstractItemView::NoEditTriggers);
        view.resize(300, 250);
        for (int i = 0; i < lines; ++i)
            model.addTop(line(i));
        view.show();
        QApplication::processEvents();
    }
    // A digital record's line, as the recorder hands it over.
    static EventLine line(int i)
    {
        return EventLine{EventLine::Kind::Digital, QStringLiteral("Eingang %1").arg(i % 5 + 1), 0,
                         QDateTime(QDate(2026, 12, 18), QTime(12, 0, i % 60))};
    }
    // What the window's event loop does after a recorder adds its line.
    double addAndRepaint(int i)
    {
        const int64_t t0 = bench::monotonicNs();
        model.addTop(line(i));
        const int64_t t1 = bench::monotonicNs();
        QApplication::processEvents(); // the view's posted layout
        const int64_t t2 = bench::monotonicNs();
        view.viewport()->repaint();
        const int64_t t3 = bench::monotonicNs();
        insertUs.push_back(double(t1 - t0) / 1e3);
        layoutUs.push_back(double(t2 - t1) / 1e3);
        paintUs.push_back(double(t3 - t2) / 1e3);
        return double(t3 - t0) / 1e3;
    }
    // Where the time goes: the model's insertion (with the views' reaction to it),
    // the posted events, the paint.
    std::vector<double> insertUs, layoutUs, paintUs;
    EventListModel model;
    View view;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class View> void measure(const char* prefix, int rounds)
{
    List<View> big(100000);
    List<View> small(1000);
    std::vector<double> bigUs;
    std::vector<double> smallUs;
    for (int i = 0; i < 200; ++i) { // warm up caches and font glyphs
        big.addAndRepaint(i);
        small.addAndRepaint(i);
    }
    for (int i = 0; i < rounds; ++i) {
        if (i % 2) {
            bigUs.push_back(big.addAndRepaint(i));
            smallUs.push_back(small.addAndRepaint(i));
        } else {
            smallUs.push_back(small.addAndRepaint(i));
            bigUs.push_back(big.addAndRepaint(i));
        }
    }
    const std::string p(prefix);
    bench::result((p + "_100k_us").c_str(), median(bigUs));
    bench::result((p + "_1k_us").c_str(), median(smallUs));
    for (auto [name, list] : {std::pair{"_100k", &big}, std::pair{"_1k", &small}}) {
        const std::string n = p + name;
        bench::result((n + "_insert_us").c_str(), median(list->insertUs));
        bench::result((n + "_events_us").c_str(), median(list->layoutUs));
        bench::result((n + "_paint_us").c_str(), median(list->paintUs));
    }
    bench::result((p + "_100k_lines").c_str(), big.model.count());
    bench::result((p + "_1k_lines").c_str(), small.model.count());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    measure<EventListView>("list", rounds);
    measure<QListView>("qlistview", rounds);
    return 0;
}
