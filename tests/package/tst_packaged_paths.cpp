// SPDX-License-Identifier: GPL-3.0-or-later
#include "launch/Options.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// The package installs under /usr whatever prefix the build was configured
// with: the programs there keep their data with the user, also when root
// runs them, and never make a folder beside themselves.
class TestPackagedPaths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dataWithTheUser_data();
    void dataWithTheUser();
};

void TestPackagedPaths::dataWithTheUser_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("bin") << QStringLiteral("/usr/bin");
    QTest::newRow("helper") << QStringLiteral("/usr/libexec/travik");
}

void TestPackagedPaths::dataWithTheUser()
{
    QFETCH(QString, folder);
    if (!QFileInfo(folder).isDir())
        QSKIP("the folder is there only where the package is installed");
    // Anyone else cannot write there and gets the user's folder either way.
    if (geteuid() != 0)
        QSKIP("only root shows the difference");
    const QString beside = QDir(folder).filePath(QStringLiteral("Datenbanken"));
    QVERIFY2(!QFileInfo::exists(beside), qPrintable(beside + QStringLiteral(" is there already")));

    QTemporaryDir user;
    QVERIFY(user.isValid());
    QString notice;
    const QString chosen = programDataFolder(folder, user.path(), &notice);
    const bool made = QFileInfo::exists(beside);
    if (made)
        QDir().rmdir(beside);
    QVERIFY2(!made, qPrintable(beside + QStringLiteral(" was made")));
    QCOMPARE(chosen, QDir(user.path()).filePath(QStringLiteral("Datenbanken")));
    QCOMPARE(notice, QString());
}

QTEST_GUILESS_MAIN(TestPackagedPaths)
#include "tst_packaged_paths.moc"
