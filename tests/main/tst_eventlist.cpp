// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/EventListModel.h"
#include "main/EventListView.h"

#include <QSignalSpy>
#include <QtTest>

// Checks the list of recorded events: a new line goes in at row 0, the oldest leaves at the bottom
// once the limit is reached, and an event kept as values reads as text in the regional format.
// Tests add plain text or an EventLine with addTop() and read it back by row from the model or
// through a view.
class TestEventList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newestOnTop();
    void keepsTheNewestWithinItsLimit();
    void viewFollowsTheModel();
    void linesAsTheRecordsRead_data();
    void linesAsTheRecordsRead();
    void namesTypedOverAndOver();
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
    // Argument 1 of rowsRemoved is the first row removed. Row 2 is the last of three, so the old
    // line goes before the new one comes in.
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
    // The point lies in the topmost visible row, so the view has to show the newest line there
    // after 50 removals.
    QCOMPARE(view.indexAt(QPoint(5, 2)).data().toString(), QStringLiteral("Zeile 149"));
}

void TestEventList::linesAsTheRecordsRead_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("value");
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<QString>("line");
    const QDateTime noon(QDate(2026, 12, 18), QTime(12, 0, 5));
    const int digital = int(EventLine::Kind::Digital);
    const int analog = int(EventLine::Kind::Analog);
    QTest::newRow("digital") << "de_DE" << digital << "Tür" << 0 << noon
                             << "Signal von Tür (18.12.2026 12:00:05)";
    QTest::newRow("analog") << "de_DE" << analog << "Analog1" << 128 << noon
                            << "Analog1 Wert= 128 (18.12.2026 12:00:05)";
    // A positive value has a blank where the minus sign would stand: "Wert= 128" but "Wert=-5".
    QTest::newRow("analog below zero")
        << "de_DE" << analog << "Temp" << -5 << noon << "Temp Wert=-5 (18.12.2026 12:00:05)";
    QTest::newRow("midnight: the date alone")
        << "de_DE" << digital << "Digital2" << 0 << QDateTime(QDate(2026, 12, 19), QTime(0, 0))
        << "Signal von Digital2 (19.12.2026)";
    // In central Europe the clocks go back this night and 02:30 comes twice; the line shows the
    // plain time.
    QTest::newRow("the hour that repeats in autumn")
        << "de_DE" << digital << "Digital3" << 0 << QDateTime(QDate(2026, 10, 25), QTime(2, 30, 0))
        << "Signal von Digital3 (25.10.2026 02:30:00)";
    QTest::newRow("English afternoon")
        << "en_US" << analog << "Analog2" << 7 << QDateTime(QDate(2026, 12, 18), QTime(15, 5, 7))
        << "Analog2 Wert= 7 (12/18/2026 3:05:07 PM)";
}

// A line kept as its values reads as the recorders' text did: the same words,
// the time in the regional format.
void TestEventList::linesAsTheRecordsRead()
{
    QFETCH(QString, locale);
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(int, value);
    QFETCH(QDateTime, at);
    QFETCH(QString, line);
    // A default-constructed QLocale holds the default of this moment, to be put back later.
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    const EventLine e{EventLine::Kind(kind), name, value, at};
    EventListModel m;
    m.addTop(e);
    m.addTop(QStringLiteral("darüber"));
    const QString shown = m.data(m.index(1)).toString();
    const QString text = e.text();
    // Put back before the first comparison, since a failing QCOMPARE returns at once and would
    // leave the locale changed for later tests.
    QLocale::setDefault(before);
    QCOMPARE(text, line);
    QCOMPARE(shown, line);
    QCOMPARE(m.line(0), QStringLiteral("darüber"));
}

// Every line with a name of its own: the names the list no longer shows are
// let go of, and each line keeps its own.
void TestEventList::namesTypedOverAndOver()
{
    EventListModel m(nullptr, 10);
    const QDateTime at(QDate(2026, 12, 18), QTime(12, 0, 0));
    for (int i = 0; i < 1000; ++i)
        m.addTop(EventLine{EventLine::Kind::Analog, QStringLiteral("Kanal %1").arg(i), i, at});
    QCOMPARE(m.count(), 10);
    // Of the names 0 to 999 the last ten remain, newest first: row 0 has 999 and row 9 has 990.
    for (int row = 0; row < 10; ++row)
        QCOMPARE(m.eventLine(row).name, QStringLiteral("Kanal %1").arg(999 - row));
    QCOMPARE(m.eventLine(9).value, 990);
}

QTEST_MAIN(TestEventList)
#include "tst_eventlist.moc"
