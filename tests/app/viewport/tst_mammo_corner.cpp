/*
 * Writes one mammogram to a temporary directory, loads it into a shown viewport and checks how the
 * corner text naming the series begins. Both rows use the same file contents and differ only in
 * the modality handed over with the series, so that value alone accounts for the different
 * corners.
 */
#include "support/ArchiveRows.h"
#include "support/Mammograms.h"
#include "support/TestMain.h"

#include "viewport/CornerTexts.h"
#include "viewport/ImageViewportWidget.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The whole text of the upper right corner: the one naming the series.
QString seriesCorner(const ImageViewportWidget& panel)
{
    // The search covers labels at any depth. A label counts as visible only once its parents are
    // shown, so the panel must be shown before this is called.
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        const QString whole = label->property(cornertexts::kWholeTextProperty).toString();
        if (label->isVisible() && whole.contains(QStringLiteral("Серия ")))
            return whole;
    }
    // An empty result fails the caller's startsWith(), as both expected beginnings are non-empty.
    return QString();
}

} // namespace

// A mammogram's panel names its side and view from the file's codes above everything else; other
// modalities keep their corner as it was.
class MammoCornerTest : public QObject {
    Q_OBJECT

private slots:
    void sideAndViewFirst_data()
    {
        QTest::addColumn<QString>("modality");
        QTest::addColumn<QString>("firstLines");
        QTest::newRow("mammogram") << QStringLiteral("MG") << QStringLiteral("R MLO\nДля представления  ·  Имплант\n");
        QTest::newRow("same file as another modality") << QStringLiteral("DX") << QStringLiteral("(без описания)\n");
    }

    void sideAndViewFirst()
    {
        QFETCH(QString, modality);
        QFETCH(QString, firstLines);
        // Declared before the panel, so the file is deleted only after the panel is destroyed.
        QTemporaryDir dir;
        QString error;
        // The description contradicts the codes on purpose: a corner built from it would begin
        // with L CC, not R MLO.
        const QString path = mammograms::write(dir.filePath("r_mlo.dcm"),
                                               {{"view", "MLO"}, {"laterality", "R"}, {"implant", "YES"},
                                                {"description", "L CC"}, {"window", QJsonArray{2048, 4096}}},
                                               &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        ImageViewportWidget panel;
        panel.resize(700, 700);
        panel.show();
        db::SeriesOverlayInfo info;
        info.modality = modality;
        panel.loadSeries(testsupport::archiveRows({path}), info);
        panel.showSlice(0);
        const QString corner = seriesCorner(panel);
        QVERIFY2(corner.startsWith(firstLines), qPrintable(corner));
    }
};

QW_TEST_CLASS(MammoCornerTest)
#include "tst_mammo_corner.moc"
