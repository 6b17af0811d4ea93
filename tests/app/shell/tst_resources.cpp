#include "support/TestMain.h"
#include "support/WidgetRig.h"

#include "services/icons.h"
#include "widgets/ConstantLists.h"

#include <QImage>
#include <QTest>

class TestResources : public QObject {
    Q_OBJECT

private slots:
    // The resource tree carries a picture for every tool name the windows ask for.
    void everyToolbarPictureIsInTheBundle()
    {
        icons::blankCanvas(); // links the icon resources in
        const QStringList names = {
            "archive", "sync", "cine", "print", "fusion", "compare_studies", "scroll_series_drag", "anonymize",
            "marker", "open_folder", "smoothcontour", "flip", "select_all_toggle", "mip", "mpr", "minip", "vr3d",
            "database", "windowlevel", "crosslines", "zoom", "pan", "report", "import", "export", "syncscroll",
            "about", "layout", "classifications", "wheel_series", "stack", "compare", "draw", "search", "cube3d",
            "dicom_tags", "rotate", "save", "roi", "arrow", "eraser", "open_new", "dicom", "filter", "calculator",
            "settings", "help", "measure", "invert", "delete", "text", "curved_mpr", "burndisk", "angle",
            "freehand_roi", "ellipsearea", "polygon", "compareseries"};
        QCOMPARE(names.size(), 58);
        QSet<QByteArray> pictures;
        for (const QString& name : names) {
            const QImage image(QStringLiteral(":/icons/%1.png").arg(name));
            QVERIFY2(!image.isNull(), qPrintable(name));
            QCOMPARE(image.width(), image.height());
            pictures.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes())));
        }
        QCOMPARE(pictures.size(), 58); // no two tools share a picture
        QVERIFY(!QImage(QStringLiteral(":/app.ico")).isNull());
    }

    // The shared lists hold the documented entries in their documented order, under both names
    // the windows use.
    void sharedListsHoldTheirEntries()
    {
        const QStringList labels = {QStringLiteral("Очаг"),      QStringLiteral("Стеноз"),    QStringLiteral("Кальцинат"),
                                    QStringLiteral("Киста"),     QStringLiteral("Лимфоузел"), QStringLiteral("Патология"),
                                    QStringLiteral("ЗНО?"),      QStringLiteral("Перелом"),   QStringLiteral("Грыжа"),
                                    QStringLiteral("Норма")};
        QCOMPARE(kQuickCommentLabels, labels);
        QCOMPARE(lesionQuickLabels, labels);
        const QStringList modalities = {QStringLiteral("CT"), QStringLiteral("MR"), QStringLiteral("US"),
                                        QStringLiteral("CR"), QStringLiteral("DX"), QStringLiteral("MG"),
                                        QStringLiteral("XA"), QStringLiteral("PT"), QStringLiteral("NM"),
                                        QStringLiteral("SC")};
        QCOMPARE(kFilterModalities, modalities);
        QCOMPARE(modalityFilterChoices, modalities);
        QCOMPARE(quickToolsSettingsKey, QStringLiteral("viewer/quickTools"));
        QCOMPARE(roiCurvePalette.size(), 6);
        QCOMPARE(roiCurvePalette.first(), QColor(0, 200, 255));
        QCOMPARE(lungLobeNames.size(), 5);
        QCOMPARE(lungLobeNames.at(1), QStringLiteral("Средняя доля правого лёгкого"));
    }
};

QW_TEST_CLASS(TestResources)
#include "tst_resources.moc"
