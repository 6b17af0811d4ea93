#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "widgets/GridLayoutPicker.h"

#include <QTest>

class TestGridPicker : public QObject {
    Q_OBJECT
private slots:
    // The caption is read whole in the popup's fixed size: its text stays clear of both edges.
    void captionFitsTheStrip()
    {
        GridLayoutPicker picker;
        picker.show();
        QCOMPARE(picker.size(), QSize(118, 140));
        const QImage shot = testsupport::grabImage(&picker);
        int first = -1, last = -1;
        for (int x = 1; x < shot.width() - 1; ++x) {
            for (int y = shot.height() - 22; y < shot.height() - 1; ++y) {
                if (QColor(shot.pixel(x, y)).red() > 120) {
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
            }
        }
        QVERIFY2(first > 1 && last < shot.width() - 2, qPrintable(QStringLiteral("%1..%2").arg(first).arg(last)));
        QVERIFY(last - first > 60);
    }
};

QW_TEST_CLASS(TestGridPicker)
#include "tst_gridpicker.moc"
