#include "main/EventListModel.h"
#include "main/EventListView.h"

#include <QSignalSpy>
#include <QtTest>

class TestEventList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newestOnTop();
    void keepsTheNewestWithinItsLimit();
    void viewFollowsTheModel();
};

void TestEventList::newestOnTop()
{
    EventListModel m;
    m.addTop(QStringLiteral("a"));
    m.addTop(QStringLiteral("b"));
    m.addTop(QStringLiteral("c"));
    QCOMPARE(m.rowCount(), 3);
    QCOMPARE(m.data(m.index(0)).toString(), QStringLiteral("c"));
    QCOMPARE(m.data(m.index(2)).toString(), QStringLiteral("a"));
}

void TestEventList::keepsTheNewestWithinItsLimit()
{
    EventListModel m(nullptr, 3);
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    for (int i = 1; i <= 5; ++i)
        m.addTop(QString::number(i));
    QCOMPARE(m.count(), 3);
    QCOMPARE(m.line(0), QStringLiteral("5"));
    QCOMPARE(m.line(2), QStringLiteral("3"));
    // The oldest went, each announced to the view, so it never shows a stale row.
    QCOMPARE(removed.count(), 2);
    QCOMPARE(removed.at(0).at(1).toInt(), 2);
    QCOMPARE(EventListModel().limit(), 100000);
}

void TestEventList::viewFollowsTheModel()
{
    EventListModel m(nullptr, 100);
    EventListView view;
    view.setModel(&m);
    view.resize(200, 100);
    view.show();
    for (int i = 0; i < 150; ++i)
        m.addTop(QStringLiteral("Zeile %1").arg(i));
    QCOMPARE(view.model()->rowCount(), 100);
    QCOMPARE(view.indexAt(QPoint(5, 2)).data().toString(), QStringLiteral("Zeile 149"));
}

QTEST_MAIN(TestEventList)
#include "tst_eventlist.moc"
