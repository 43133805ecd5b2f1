// One file, one name: the real program writes a log file only through the
// one name that leads to it, and never into a file whose name it cannot hold.

#include "support/LogFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray hashOf(const QByteArray& path)
{
    QFile f(QFile::decodeName(path));
    if (!f.open(QIODevice::ReadOnly)) {
        // A name that is not text cannot go through QFile.
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return QByteArray("missing");
        QCryptographicHash h(QCryptographicHash::Sha256);
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            h.addData(QByteArrayView(buf, n));
        ::close(fd);
        return h.result().toHex();
    }
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// A copy of the built program in a folder of its own, with its Datenbanken
// and an input file holding every input active.
struct Program
{
    Program()
    {
        const QString built = qEnvironmentVariable("TRAVIK_PROGRAM");
        if (built.isEmpty() || !QFileInfo(built).isExecutable())
            return;
        exe = dir.filePath(QStringLiteral("travik"));
        data = dir.filePath(QStringLiteral("Datenbanken"));
        inputs = dir.filePath(QStringLiteral("inputs"));
        QFile f(inputs);
        usable = dir.isValid() && QFile::copy(built, exe) && QDir().mkpath(data) &&
                 f.open(QIODevice::WriteOnly) && f.write("31 100 200\n") == 11;
    }
    QString path(const QString& name) const { return data + QLatin1Char('/') + name; }
    // Runs program with args, offscreen, through the shell so that an argument
    // may be bytes that are not text ($(printf ...)).
    static void start(QProcess& p, const QString& program, const QString& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("exec \"$0\" ") + args, program});
    }
    void record(QProcess& p, const QString& name) const
    {
        start(p, exe, QStringLiteral("--sim-inputs '%1' --record %2").arg(inputs, name));
    }

    QTemporaryDir dir;
    QString exe, data, inputs;
    bool usable = false;
};

} // namespace

class TestOneName : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void recordNameNotText();
};

// "x\xff" is no UTF-8: as text it would read "x\uFFFD", the name of another
// file. The program refuses to start instead of recording into that one.
void TestOneName::recordNameNotText()
{
    Program prog;
    if (!prog.usable)
        QSKIP("TRAVIK_PROGRAM does not name the built program");
    const QByteArray raw = QFile::encodeName(prog.data) + "/x\xff";
    const QString other = prog.path(QStringLiteral("x\uFFFD"));
    logfiles::makeLogDatabase(other);
    QVERIFY(QFile::copy(other, prog.path(QStringLiteral("vorlage"))));
    QCOMPARE(::rename(QFile::encodeName(prog.path(QStringLiteral("vorlage"))).constData(),
                      raw.constData()),
             0);
    const QByteArray otherBefore = hashOf(QFile::encodeName(other));
    const QByteArray rawBefore = hashOf(raw);

    QProcess p;
    prog.record(p, QStringLiteral("\"$(printf 'x\\377')\""));
    QVERIFY(p.waitForStarted(5000));
    // It must end on its own at once; a run that records would go on.
    const bool ended = p.waitForFinished(10000);
    if (!ended) {
        p.kill();
        p.waitForFinished(5000);
    }
    const QString out = QString::fromLocal8Bit(p.readAll());
    QVERIFY2(ended, qPrintable(QStringLiteral("still running: ") + out));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY2(out.contains(QStringLiteral("x\\xFF")) && out.contains(QStringLiteral("UTF-8")),
             qPrintable(out));
    QCOMPARE(hashOf(QFile::encodeName(other)), otherBefore);
    QCOMPARE(hashOf(raw), rawBefore);
    QVERIFY(logfiles::digitalRecords(other).isEmpty());
}

QTEST_GUILESS_MAIN(TestOneName)
#include "tst_onename.moc"
