/*
 * Checks the menu icon factories by painting their icons and reading pixels back, with no
 * reference pictures to compare against. The first test runs one list of factories through size,
 * coverage and corner checks and collects a hash of each picture to show that no two are alike.
 * The second compares the three plane icons with each other at two chosen points. Both convert to
 * ARGB32 first, so alpha and colour can be read per pixel.
 */
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "services/menuicons.h"

#include <QTest>

using namespace testsupport;

class TestMenuIcons : public QObject {
    Q_OBJECT

private slots:
    // Each icon is one 64 x 64 picture with transparent corners and something drawn inside.
    void everyIconPaintsOnATransparentSquare()
    {
        const std::pair<const char*, QIcon (*)()> factories[] = {
            {"bugReport", menuicons::bugReport}, {"cardiacMri", menuicons::cardiacMri},
            {"coronaryCalcium", menuicons::coronaryCalcium}, {"curtain", menuicons::curtain},
            {"endoscopy", menuicons::endoscopy}, {"hematoma", menuicons::hematoma},
            {"kidneyStone", menuicons::kidneyStone}, {"liverSegments", menuicons::liverSegments},
            {"msLesions", menuicons::msLesions}, {"originalSlices", menuicons::originalSlices},
            {"phaseTable", menuicons::phaseTable}, {"planeAxial", menuicons::planeAxial},
            {"planeCoronal", menuicons::planeCoronal}, {"planeSagittal", menuicons::planeSagittal},
            {"stitching", menuicons::stitching}, {"volume3d", menuicons::volume3d},
        };
        // Equal pictures collapse into one hash entry, so the final count falls below 16 when two
        // factories paint the same thing.
        QSet<qint64> distinct;
        for (const auto& [name, factory] : factories) {
            const QIcon icon = factory();
            QVERIFY2(!icon.isNull(), name);
            QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(64, 64)});
            const QImage image = icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
            int drawn = 0;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    drawn += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
            // More than 200 of the 4096 pixels, about 5%, must carry some alpha, so a blank or
            // nearly blank picture fails.
            QVERIFY2(drawn > 200, name);
            for (QPoint corner : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 63), QPoint(63, 63)})
                QVERIFY2(qAlpha(image.pixel(corner)) == 0, name);
            distinct.insert(qint64(qHashBits(image.constBits(), size_t(image.sizeInBytes()))));
        }
        QCOMPARE(distinct.size(), 16);
    }

    // The plane icons share the grey cube and differ in the green plane only.
    void planeIconsShareTheCube()
    {
        const QImage coronal = menuicons::planeCoronal().pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage sagittal = menuicons::planeSagittal().pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage axial = menuicons::planeAxial().pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
        // Maps a 24-unit drawing grid to the 64-pixel image, rounding down: at(21, 5) is pixel
        // (56, 13) and at(7, 17) is pixel (18, 45).
        auto at = [](double x, double y) { return QPoint(int(x * 64 / 24), int(y * 64 / 24)); };
        // The cube's far top-right corner line, away from every plane: grey in all three.
        const QPoint cubeEdge = at(21, 5);
        for (const QImage* img : {&coronal, &sagittal, &axial})
            QVERIFY(colourNear(img->pixelColor(cubeEdge), QColor(150, 160, 175), 40));
        // Inside the coronal square only: green there, not in the others.
        const QPoint coronalOnly = at(7, 17);
        const QColor c = coronal.pixelColor(coronalOnly);
        // Green must lead red by more than 40. The cube's grey (150, 160, 175) leads by 10, so an
        // edge line cannot pass for the plane.
        QVERIFY(c.green() > c.red() + 40 && c.alpha() > 80);
        QCOMPARE(qAlpha(sagittal.pixel(coronalOnly)), 0);
        QCOMPARE(qAlpha(axial.pixel(coronalOnly)), 0);
    }
};

QW_TEST_CLASS(TestMenuIcons)
#include "tst_menuicons.moc"
