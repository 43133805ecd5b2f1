// One line added at the top of an event list and the list repainted: a list of
// 100,000 lines against one of 1,000, alternating, shown offscreen as in the window.
#include "BenchSupport.h"
#include "main/EventListModel.h"

#include <QApplication>
#include <QListView>
#include <algorithm>
#include <vector>

namespace {

struct List
{
    explicit List(int lines) : model(nullptr, lines)
    {
        view.setModel(&model);
        view.setUniformItemSizes(true);
        view.setEditTriggers(QAbstractItemView::NoEditTriggers);
        view.resize(300, 250);
        for (int i = 0; i < lines; ++i)
            model.addTop(line(i));
        view.show();
        QApplication::processEvents();
    }
    static QString line(int i)
    {
        return QStringLiteral("Signal von Eingang %1 (18.12.2026 12:00:%2)")
            .arg(i % 5 + 1)
            .arg(i % 60, 2, 10, QLatin1Char('0'));
    }
    // What the window's event loop does after a recorder adds its line.
    double addAndRepaint(int i)
    {
        const int64_t t0 = bench::monotonicNs();
        model.addTop(line(i));
        QApplication::processEvents(); // the view's posted layout
        view.viewport()->repaint();
        return double(bench::monotonicNs() - t0) / 1e3;
    }
    EventListModel model;
    QListView view;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3000;
    List big(100000);
    List small(1000);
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
    bench::result("list_100k_us", median(bigUs));
    bench::result("list_1k_us", median(smallUs));
    bench::result("list_100k_lines", big.model.count());
    bench::result("list_1k_lines", small.model.count());
    return 0;
}
