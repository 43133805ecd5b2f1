// SPDX-License-Identifier: GPL-3.0-or-later
// Replays the seed corpus and every kept fuzz finding through the parsers, in
// the normal build, so a fixed crash stays fixed.
#include "FuzzChecks.h"

#include <QDir>
#include <QtTest>

// Feeds stored input files to the fuzz checks as ordinary test rows. replay_data lists the files
// and pairs each with a target name, and replay reads the bytes and passes them to the check for
// that target, which returns an empty text when all is well.
class TestFuzzRegressions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void replay_data();
    void replay();
};

void TestFuzzRegressions::replay_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("target");
    const QDir root(QStringLiteral(TRAVIK_FUZZ_DIR));
    int n = 0;
    for (const QString& target : {QStringLiteral("timestamp"), QStringLiteral("siminputs")}) {
        for (const QString& f : QDir(root.filePath("corpus/" + target)).entryList(QDir::Files)) {
            QTest::newRow(qPrintable("corpus " + target + "/" + f))
                << root.filePath("corpus/" + target + "/" + f) << target;
            ++n;
        }
        // The file name prefix picks the check: a finding called "siminputs-x" goes to
        // checkSimInputs, and a file with neither prefix is not replayed.
        for (const QString& f : QDir(root.filePath("regressions"))
                                    .entryList({target + QStringLiteral("-*")}, QDir::Files)) {
            QTest::newRow(qPrintable("regression " + f))
                << root.filePath("regressions/" + f) << target;
            ++n;
        }
    }
    // A missing folder just lists as empty, so without this floor a wrong path would go unnoticed.
    QVERIFY(n >= 10);
}

void TestFuzzRegressions::replay()
{
    QFETCH(QString, file);
    QFETCH(QString, target);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const QString problem = target == QLatin1String("timestamp")
                                ? fuzzchecks::checkTimeStamp(bytes)
                                : fuzzchecks::checkSimInputs(bytes);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

QTEST_MAIN(TestFuzzRegressions)
#include "tst_fuzzregressions.moc"
