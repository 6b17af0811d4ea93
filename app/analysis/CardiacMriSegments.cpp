// The cardiac MRI window's contours as a segmentation: each structure in each marked phase its own
// segment, filled on the images it was contoured on.
#include "analysis/CardiacMriWindow.h"

#include "analysis/RegionSegments.h"
#include "analysis/SegmentationSaver.h"
#include "viewport/ImageViewportWidget.h"

#include <QSet>

namespace rs = analysis::regionsegments;

void CardiacMriWindow::offerSegmentation()
{
    if (edPhase < 0 || esPhase < 0) {
        segmentation->clearSegmentation();
        return;
    }
    struct Structure {
        const char* tag;
        const char* inner; // subtracted: the myocardium lies between epicardium and endocardium
        const char* label;
        rs::Code type;
        QColor colour;
    };
    const Structure structures[] = {
        {"endo", nullptr, "ЛЖ полость", rs::leftVentricle(), QColor(255, 215, 0)},
        {"epi", "endo", "Миокард ЛЖ", rs::muscle(), QColor(0, 200, 255)},
        {"rv_endo", nullptr, "ПЖ полость", rs::rightVentricle(), QColor(180, 100, 255)},
    };
    QList<db::InstanceRow> gridRows;
    QSet<QString> seen;
    QList<rs::OutlinedFamily> families;
    auto regionOf = [this](ImageViewportWidget* panel, int image, const char* tag, analysis::SliceRegions* out) {
        const TaggedContour c = findTaggedContour(panel, image, QString::fromLatin1(tag));
        if (c.found)
            out->append(analysis::SearchRegion{c.mode == MeasureEllipseArea, c.points, QString::fromLatin1(tag)});
    };
    for (const bool ed : {true, false}) {
        ImageViewportWidget* panel = ed ? edView : esView;
        const int phase = ed ? edPhase : esPhase;
        for (const Structure& s : structures) {
            rs::OutlinedFamily family;
            family.family = {QString::fromLatin1(s.tag),
                             QStringLiteral("%1 (%2)").arg(QString::fromUtf8(s.label),
                                                           ed ? QStringLiteral("КДФ") : QStringLiteral("КСФ")),
                             rs::anatomicalStructure(), s.type, s.colour};
            for (int i = 0; i < stack.slices.size(); ++i) {
                const int image = sliceToImage.value(i, -1);
                if (image < 0)
                    continue;
                rs::OutlinedImage outlined;
                outlined.row = phaseRow(i, phase);
                regionOf(panel, image, s.tag, &outlined.inside);
                if (s.inner)
                    regionOf(panel, image, s.inner, &outlined.outside);
                if (outlined.inside.isEmpty())
                    continue;
                const QString key = outlined.row.filePath + QLatin1Char('#') + QString::number(outlined.row.frameIndex);
                if (!seen.contains(key)) {
                    seen.insert(key);
                    gridRows.append(outlined.row);
                }
                family.images.append(outlined);
            }
            if (!family.images.isEmpty())
                families.append(family);
        }
    }
    if (families.isEmpty()) {
        segmentation->clearSegmentation();
        return;
    }
    segmentation->setSegmentation(gridRows.first(), [gridRows, families](dicom::seg::Segmentation* seg, QString* error) {
        return rs::outlinedSegmentation(gridRows, families, seg, error);
    });
}
