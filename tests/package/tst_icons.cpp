// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstdlib>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The PNG icons are the SVG's rendering: a drawing changed without running
// packaging/make-icons.sh, or a PNG changed by hand, shows here.
class TestIcons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls the slot ending in _data first, then runs the test of the same name once for
    // each row it added.
    void pngIsTheSvgRendering_data();
    void pngIsTheSvgRendering();
};

void TestIcons::pngIsTheSvgRendering_data()
{
    QTest::addColumn<QString>("png");
    QTest::addColumn<int>("size");
    const QString icons = QStringLiteral(TRAVIK_SOURCE_DIR "/packaging/icons/");
    for (int size : {16, 32, 48, 64, 128}) {
        QTest::addRow("%dx%d", size, size)
            << icons + QStringLiteral("travik-%1.png").arg(size) << size;
    }
    // This picture lies outside the icon folder and has no size in its name, but it is held to the
    // same drawing at 16 pixels.
    QTest::newRow("window icon") << QStringLiteral(TRAVIK_SOURCE_DIR "/src/forms/travik.png") << 16;
}

void TestIcons::pngIsTheSvgRendering()
{
    QFETCH(QString, png);
    QFETCH(int, size);
    const QString rsvg = qEnvironmentVariable("RSVG_CONVERT");
    // An unset variable and an empty one both skip the row, so the test needs RSVG_CONVERT to name
    // the program.
    if (rsvg.isEmpty())
        QSKIP("rsvg-convert not found (Debian: librsvg2-bin)");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString rendered = dir.filePath(QStringLiteral("icon.png"));
    QProcess p;
    p.start(rsvg, {QStringLiteral("--width"), QString::number(size), QStringLiteral("--height"),
                   QString::number(size), QStringLiteral("--format"), QStringLiteral("png"),
                   QStringLiteral("--output"), rendered,
                   QStringLiteral(TRAVIK_SOURCE_DIR "/packaging/icons/travik.svg")});
    // False also when the program never started, so the exit code below is read only from a
    // finished process.
    QVERIFY(p.waitForFinished());
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

    // One format for both, with 32 bits a pixel, is what lets the rows below be read as QRgb. A
    // file that did not load stays a null image here.
    const QImage want = QImage(rendered).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage have = QImage(png).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QVERIFY2(!have.isNull(), qPrintable(png));
    // Both sizes must hold before the loops, which index either image up to size without checking
    // again.
    QCOMPARE(have.size(), QSize(size, size));
    QCOMPARE(want.size(), QSize(size, size));

    // Another librsvg may smooth edges a little differently: a pixel counts
    // as different only beyond that, and a few such pixels are allowed.
    int differing = 0;
    // Premultiplied values, read as stored: a transparent pixel has no colour.
    for (int y = 0; y < size; ++y) {
        const auto* haveLine = reinterpret_cast<const QRgb*>(have.constScanLine(y));
        const auto* wantLine = reinterpret_cast<const QRgb*>(want.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            const QRgb a = haveLine[x];
            const QRgb b = wantLine[x];
            // The largest difference of the four channels counts, not their sum: 20 in red and 20
            // in green gives 20 and passes, 30 in blue alone gives 30 and counts.
            const int d =
                std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            if (d > 24)
                ++differing;
        }
    }
    // At most one pixel in a hundred, in whole numbers: of 256 pixels at 16x16, two pass (200 <=
    // 256) and three fail (300).
    QVERIFY2(differing * 100 <= size * size,
             qPrintable(QStringLiteral("%1: %2 of %3 pixels differ from the SVG's rendering; "
                                       "run packaging/make-icons.sh")
                            .arg(png)
                            .arg(differing)
                            .arg(size * size)));
}

QTEST_GUILESS_MAIN(TestIcons)
#include "tst_icons.moc"
