/*
 * Checks that the icon factories draw something visible, that resource pictures load at the
 * expected size, and that finished icons are shared between callers. Drawing is judged by
 * rendering an icon to an image and examining the alpha or colour of its pixels. Sharing is judged
 * by QIcon::cacheKey(), which stays equal between copies until one of them is changed.
 */
#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "services/icons.h"

#include <QTest>

using namespace testsupport;

namespace {

using Factory = QIcon (*)();

struct Named {
    const char* name;
    Factory factory;
};

// The drawing test covers just the factories listed here, so a new one needs its own entry. The
// name serves only to identify the icon in a failure message.
const Named kFactories[] = {
    {"additionalFunctions", icons::additionalFunctions}, {"angle", icons::angle},
    {"annotationsToggle", icons::annotationsToggle}, {"arrowPointer", icons::arrowPointer},
    {"calculatorIcon", icons::calculatorIcon}, {"cinePlayer", icons::cinePlayer},
    {"clearAll", icons::clearAll}, {"compareStudiesIcon", icons::compareStudiesIcon},
    {"cursor3D", icons::cursor3D}, {"curvedMpr", icons::curvedMpr}, {"dceCurve", icons::dceCurve},
    {"dicomTagsIcon", icons::dicomTagsIcon}, {"disc", icons::disc}, {"distance", icons::distance},
    {"ellipseAreaIcon", icons::ellipseAreaIcon}, {"exportImage", icons::exportImage},
    {"freehandDraw", icons::freehandDraw}, {"freehandRoi", icons::freehandRoi}, {"fusion", icons::fusion},
    {"importFolder", icons::importFolder}, {"importZip", icons::importZip}, {"invertColors", icons::invertColors},
    {"lightTheme", icons::lightTheme}, {"layoutGrid", icons::layoutGrid}, {"mprLetters", icons::mprLetters},
    {"pacsServer", icons::pacsServer}, {"pan", icons::pan}, {"polygonShape", icons::polygonShape},
    {"printIcon", icons::printIcon}, {"remotePacs", icons::remotePacs}, {"roiEllipse", icons::roiEllipse},
    {"rotateAxes3D", icons::rotateAxes3D}, {"rotateTransform", icons::rotateTransform},
    {"saveExport", icons::saveExport}, {"scrollSeriesDrag", icons::scrollSeriesDrag},
    {"selectAllToggle", icons::selectAllToggle}, {"settings", icons::settings},
    {"smoothPolygonShape", icons::smoothPolygonShape}, {"studyList", icons::studyList},
    {"syncSlices", icons::syncSlices}, {"textLabel", icons::textLabel}, {"wheelSeriesIcon", icons::wheelSeriesIcon},
    {"windowLevel", icons::windowLevel}, {"zoomTool", icons::zoomTool},
};

// Counts pixels whose alpha exceeds 32 of 255, so a faint antialiased fringe does not pass for a
// drawing.
int paintedPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 32 ? 1 : 0;
    return n;
}

// Looks at fully opaque pixels only, because partly transparent edge pixels do not show the
// drawing colour reliably. One match is enough.
bool hasColourNear(const QImage& image, const QColor& colour, int tolerance)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255 && colourNear(image.pixelColor(x, y), colour, tolerance))
                return true;
    return false;
}

} // namespace

class TestIcons : public QObject {
    Q_OBJECT

private slots:
    // Every factory draws a real picture at the sizes toolbars and menus ask for.
    void everyIconDrawsAtToolbarSizes()
    {
        for (const Named& f : kFactories) {
            const QIcon icon = f.factory();
            QVERIFY2(!icon.isNull(), f.name);
            for (int edge : {16, 24, 32}) {
                const QImage image = icon.pixmap(edge, edge).toImage().convertToFormat(QImage::Format_ARGB32);
                QVERIFY2(!image.isNull(), f.name);
                // The threshold grows with the size: 8 pixels at 16 px, 12 at 24 and 16 at 32.
                // That is low enough for thin line art and still rejects a blank picture.
                QVERIFY2(paintedPixels(image) >= edge / 2, qPrintable(QStringLiteral("%1 at %2 px is empty").arg(f.name).arg(edge)));
            }
        }
    }

    void resourceIconsAreSquareAndCentred()
    {
        const QIcon icon = icons::loadResourceIcon(QStringLiteral("zoom"));
        QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(88, 88)});
        const QImage image = icon.pixmap(88, 88).toImage();
        // Two opposite corners must be fully transparent; 87 is the last index of an 88-pixel
        // edge.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(87, 87)), 0);
    }

    void missingResourceGivesABlankIcon()
    {
        const QIcon icon = icons::loadResourceIcon(QStringLiteral("no_such_icon"));
        // An unknown name yields a usable icon with one transparent 22x22 picture, not a null
        // icon.
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(22, 22)});
        QCOMPARE(paintedPixels(icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32)), 0);
    }

    void sharedPicturesAreIdentical()
    {
        QCOMPARE(icons::annotationsToggle().pixmap(32, 32).toImage(), icons::textLabel().pixmap(32, 32).toImage());
        QCOMPARE(icons::invertColors().pixmap(32, 32).toImage(), icons::lightTheme().pixmap(32, 32).toImage());
        // Guards the two comparisons above: they would also hold if all these icons came out the
        // same.
        QVERIFY(icons::invertColors().pixmap(32, 32).toImage() != icons::textLabel().pixmap(32, 32).toImage());
    }

    // Pictures are made once per process and shared; a caller that adds to its copy changes no
    // one else's.
    void iconsAreMadeOnceAndCopiedOnChange()
    {
        // Counts how often the builder runs, which shows whether the cache answered a request by
        // itself.
        int built = 0;
        const auto build = [&built] {
            ++built;
            return QIcon(icons::blankCanvas());
        };
        // The cache outlives this test, so the key must not be used elsewhere in the process;
        // otherwise the builder would not run and the count would stay 0.
        const QIcon first = icons::cachedIcon(QStringLiteral("test:once"), build);
        QIcon second = icons::cachedIcon(QStringLiteral("test:once"), build);
        QCOMPARE(built, 1);
        QCOMPARE(second.cacheKey(), first.cacheKey());
        // Adding a picture detaches this copy from the shared data, which gives it a new cache
        // key. Only the size of the added pixmap matters, so its contents are left unset.
        second.addPixmap(QPixmap(44, 44));
        QVERIFY(second.cacheKey() != first.cacheKey());
        // The cached icon still offers its single 22x22 picture, without the 44x44 one, and the
        // builder is not run again.
        QCOMPARE(icons::cachedIcon(QStringLiteral("test:once"), build).availableSizes(), QList<QSize>{QSize(22, 22)});
        QCOMPARE(built, 1);
        QCOMPARE(icons::zoomTool().cacheKey(), icons::zoomTool().cacheKey());
        QVERIFY(icons::zoomTool().cacheKey() != icons::pan().cacheKey());
    }

    // The DCE icon carries its own grey picture for disabled actions.
    void dceCurveHasAGreyDisabledVariant()
    {
        const QIcon icon = icons::dceCurve();
        const QImage normal = icon.pixmap(22, 22, QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
        // Without a picture of its own for this mode, Qt would derive the disabled look from the
        // normal one.
        const QImage disabled = icon.pixmap(22, 22, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
        QVERIFY(hasColourNear(normal, QColor(60, 170, 255), 3));
        QVERIFY(!hasColourNear(normal, QColor(150, 150, 150), 3));
        QVERIFY(hasColourNear(disabled, QColor(150, 150, 150), 3));
        // The tolerance is 30 here instead of 3, so that even a somewhat altered blue left in the
        // disabled picture fails the test.
        QVERIFY(!hasColourNear(disabled, QColor(60, 170, 255), 30));
    }
};

QW_TEST_CLASS(TestIcons)
#include "tst_icons.moc"
