// Writing grayscale and colour softcopy presentation states: the display of one series (window,
// inversion, displayed area, rotation, flip, shutters) and its annotations.
#include "dicom/ReadingObjectFiles.h"

#include "dicom/internal/ReadingObjectFile.h"
#include "dicom/glue/toolkit.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QColorSpace>
#include <QHash>
#include <QSet>

#include <cmath>
#include <numeric>
#include <vector>

namespace dicom::reading {

namespace {

using detail::text;

// A code string of at most 16 upper-case letters, digits, spaces and underscores, as Content Label
// and Graphic Layer must be; fallback when nothing of the name survives.
QByteArray codeString(const QString& name, const char* fallback)
{
    QByteArray out;
    for (const QChar c : name.toUpper()) {
        const char a = c.toLatin1();
        if ((a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') || a == '_')
            out += a;
        else if (!out.isEmpty() && !out.endsWith('_'))
            out += '_';
    }
    while (out.endsWith('_'))
        out.chop(1);
    out = out.left(16);
    return out.isEmpty() ? QByteArray(fallback) : out;
}

// Decimal strings hold 16 characters.
QByteArray decimal(double v)
{
    for (int digits = 10; digits > 3; --digits) {
        const QByteArray t = QByteArray::number(v, 'g', digits);
        if (t.size() <= 16)
            return t;
    }
    return QByteArray::number(v, 'e', 3);
}

// Graphic Data is FL, whose length explicit VR files hold in 16 bits: 8191 points of two floats.
constexpr int kMaxGraphicPoints = 8191;

QByteArray pair(long long a, long long b) { return QByteArray::number(a) + '\\' + QByteArray::number(b); }

long long roundToPixel(double v) { return std::llround(v); }

bool finitePoint(const QPointF& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

void putFloatPair(DcmItem& item, const DcmTagKey& key, const QPointF& p)
{
    const Float32 v[2] = {Float32(p.x()), Float32(p.y())};
    item.putAndInsertFloat32Array(key, v, 2);
}

// One Referenced Image Sequence item per instance, its frames together.
void putImageSequence(DcmItem& parent, const QList<ImageRef>& images)
{
    QList<QString> order;
    QHash<QString, QList<int>> frames;
    QHash<QString, ImageRef> first;
    for (const ImageRef& image : images) {
        if (!first.contains(image.sopInstanceUid)) {
            order.append(image.sopInstanceUid);
            first.insert(image.sopInstanceUid, image);
        }
        if (image.frame > 0 && !frames[image.sopInstanceUid].contains(image.frame))
            frames[image.sopInstanceUid].append(image.frame);
    }
    for (const QString& uid : order) {
        DcmItem* item = nullptr;
        if (parent.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2).bad() || !item)
            continue;
        ImageRef ref = first.value(uid);
        ref.frame = 0;
        detail::putImageRef(*item, ref);
        const QList<int> f = frames.value(uid);
        if (!f.isEmpty()) {
            QByteArray list;
            for (int n : f)
                list += (list.isEmpty() ? "" : "\\") + QByteArray::number(n);
            item->putAndInsertString(DCM_ReferencedFrameNumber, list.constData());
        }
    }
}

// Pixel size, image size and body side of the study source image, when it is one of the state's
// images or of their series: a displayed area means nothing without the sizes.
void geometryFromSource(const PresentationState& state, const NewObject& object, PresentationState* out,
                        QByteArray* laterality)
{
    DcmFileFormat file;
    if (object.studySourcePath.isEmpty() || !dicom::loadFile(file, object.studySourcePath, true))
        return;
    DcmDataset& ds = *file.getDataset();
    const QString sop = text(ds, 0x0008, 0x0018), series = text(ds, 0x0020, 0x000E);
    bool related = false;
    for (const ImageRef& image : state.images)
        related = related || image.sopInstanceUid == sop || (!series.isEmpty() && image.seriesInstanceUid == series);
    if (!related)
        return;
    // The series' side is R or L; an image's own side (which may also say both or unpaired)
    // stands in for it when it is one of those.
    for (const QString& side : {text(ds, 0x0020, 0x0060), text(ds, 0x0020, 0x0062)})
        if (laterality->isEmpty() && (side == QLatin1String("R") || side == QLatin1String("L")))
            *laterality = side.toLatin1();
    if (!state.imageSize.isValid()) {
        Uint16 rows = 0, columns = 0;
        if (ds.findAndGetUint16(DCM_Rows, rows).good() && ds.findAndGetUint16(DCM_Columns, columns).good() && rows &&
            columns)
            out->imageSize = QSize(columns, rows);
    }
    if (state.pixelRowSpacing > 0 && state.pixelColumnSpacing > 0)
        return;
    Float64 r = 0, c = 0;
    auto spacingIn = [&](DcmItem& item, const DcmTagKey& key) {
        return item.findAndGetFloat64(key, r, 0).good() && item.findAndGetFloat64(key, c, 1).good() && r > 0 && c > 0;
    };
    DcmItem* shared = nullptr;
    DcmItem* measures = nullptr;
    bool aspect = false;
    bool found = spacingIn(ds, DCM_PixelSpacing);
    if (!found && ds.findAndGetSequenceItem(DCM_SharedFunctionalGroupsSequence, shared, 0).good() && shared &&
        shared->findAndGetSequenceItem(DCM_PixelMeasuresSequence, measures, 0).good() && measures)
        found = spacingIn(*measures, DCM_PixelSpacing);
    if (!found)
        found = spacingIn(ds, DCM_ImagerPixelSpacing);
    if (!found) {
        Sint32 a = 0, b = 0;
        if (ds.findAndGetSint32(DCM_PixelAspectRatio, a, 0).good() && ds.findAndGetSint32(DCM_PixelAspectRatio, b, 1).good() &&
            a > 0 && b > 0) {
            r = a;
            c = b;
            found = aspect = true;
        }
    }
    if (found) {
        out->pixelRowSpacing = r;
        out->pixelColumnSpacing = c;
        out->pixelAspectOnly = aspect;
    }
}

void putDisplayedArea(DcmItem& ds, const PresentationState& state)
{
    DcmItem* item = nullptr;
    if (ds.findOrCreateSequenceItem(DCM_DisplayedAreaSelectionSequence, item, -2).bad() || !item)
        return;
    QRectF area = state.displayedArea.normalized();
    if (area.isEmpty())
        area = QRectF(QPointF(0, 0), QSizeF(state.imageSize));
    // Our corners are continuous coordinates; the selection names the pixels shown at the top left
    // and bottom right of the screen (after rotation and flip), counted from 1.
    const long long left = std::llround(std::floor(area.left() + 1e-6)) + 1;
    const long long top = std::llround(std::floor(area.top() + 1e-6)) + 1;
    const long long right = std::llround(std::ceil(area.right() - 1e-6));
    const long long bottom = std::llround(std::ceil(area.bottom() - 1e-6));
    // Where the screen's top left corner lies in the image, 0 or 1 across each axis: the rotation
    // is clockwise, the flip comes after it.
    const int rotation = ((state.rotationDegrees % 360) + 360) % 360;
    int u = 0, v = 0;
    if (rotation == 90)
        u = 0, v = 1;
    else if (rotation == 180)
        u = 1, v = 1;
    else if (rotation == 270)
        u = 1, v = 0;
    if (state.flipHorizontal) {
        // The flipped screen's top left is the unflipped top right, one quarter turn further.
        const int nu = rotation == 0 ? 1 : rotation == 90 ? 0 : rotation == 180 ? 0 : 1;
        const int nv = rotation == 0 ? 0 : rotation == 90 ? 0 : rotation == 180 ? 1 : 1;
        u = nu, v = nv;
    }
    item->putAndInsertString(DCM_DisplayedAreaTopLeftHandCorner, pair(u ? right : left, v ? bottom : top).constData());
    item->putAndInsertString(DCM_DisplayedAreaBottomRightHandCorner, pair(u ? left : right, v ? top : bottom).constData());
    if (state.magnification > 0) {
        item->putAndInsertString(DCM_PresentationSizeMode, "MAGNIFY");
        item->putAndInsertFloat32(DCM_PresentationPixelMagnificationRatio, Float32(state.magnification));
    } else {
        item->putAndInsertString(DCM_PresentationSizeMode, "SCALE TO FIT");
    }
    if (state.pixelRowSpacing > 0 && state.pixelColumnSpacing > 0 && !state.pixelAspectOnly) {
        const QByteArray v = decimal(state.pixelRowSpacing) + '\\' + decimal(state.pixelColumnSpacing);
        item->putAndInsertString(DCM_PresentationPixelSpacing, v.constData());
    } else if (state.pixelRowSpacing > 0 && state.pixelColumnSpacing > 0) {
        // An aspect ratio is a pair of integers: the ratio to a thousandth, reduced.
        long long a = std::max(1LL, std::llround(state.pixelRowSpacing * 1000));
        long long b = std::max(1LL, std::llround(state.pixelColumnSpacing * 1000));
        const long long g = std::gcd(a, b);
        item->putAndInsertString(DCM_PresentationPixelAspectRatio, pair(a / g, b / g).constData());
    } else {
        // Nothing says the pixels are not square.
        item->putAndInsertString(DCM_PresentationPixelAspectRatio, "1\\1");
    }
}

bool putShutters(DcmItem& ds, const PresentationState& state, QString* why)
{
    const Shutter& s = state.shutter;
    QList<QByteArray> shapes;
    if (s.rectangle) {
        const QRectF r = s.rectangle->normalized();
        if (!finitePoint(r.topLeft()) || !finitePoint(r.bottomRight())) {
            *why = QStringLiteral("прямоугольная шторка задана нечислами");
            return false;
        }
        // Edges name the first and last column and row left open, counted from 1.
        shapes << "RECTANGULAR";
        ds.putAndInsertString(DCM_ShutterLeftVerticalEdge, QByteArray::number(roundToPixel(r.left()) + 1).constData());
        ds.putAndInsertString(DCM_ShutterRightVerticalEdge, QByteArray::number(roundToPixel(r.right())).constData());
        ds.putAndInsertString(DCM_ShutterUpperHorizontalEdge, QByteArray::number(roundToPixel(r.top()) + 1).constData());
        ds.putAndInsertString(DCM_ShutterLowerHorizontalEdge, QByteArray::number(roundToPixel(r.bottom())).constData());
    }
    if (s.circleCentre) {
        if (!finitePoint(*s.circleCentre) || !std::isfinite(s.circleRadius) || s.circleRadius <= 0) {
            *why = QStringLiteral("у круглой шторки нет центра или радиуса");
            return false;
        }
        // Row \ column of the centre pixel, counted from 1.
        shapes << "CIRCULAR";
        const QPointF c = *s.circleCentre;
        ds.putAndInsertString(DCM_CenterOfCircularShutter,
                              pair(roundToPixel(std::floor(c.y())) + 1, roundToPixel(std::floor(c.x())) + 1).constData());
        ds.putAndInsertString(DCM_RadiusOfCircularShutter, QByteArray::number(roundToPixel(s.circleRadius)).constData());
    }
    if (!s.polygon.isEmpty()) {
        if (s.polygon.size() < 3) {
            *why = QStringLiteral("у многоугольной шторки меньше трёх вершин");
            return false;
        }
        shapes << "POLYGONAL";
        QByteArray v;
        for (const QPointF& p : s.polygon) {
            if (!finitePoint(p)) {
                *why = QStringLiteral("вершина многоугольной шторки задана нечислами");
                return false;
            }
            v += (v.isEmpty() ? QByteArray() : QByteArray("\\")) +
                 pair(roundToPixel(std::floor(p.y())) + 1, roundToPixel(std::floor(p.x())) + 1);
        }
        ds.putAndInsertString(DCM_VerticesOfThePolygonalShutter, v.constData());
    }
    if (shapes.isEmpty())
        return true;
    ds.putAndInsertString(DCM_ShutterShape, shapes.join('\\').constData());
    const Uint16 grey = Uint16(std::clamp(s.shutterPresentationValue, 0, 65535));
    ds.putAndInsertUint16(DCM_ShutterPresentationValue, grey);
    if (state.colour) {
        // A neutral colour of the same lightness: a and b at the middle of their PCS range.
        ds.putAndInsertString(DCM_ShutterPresentationColorCIELabValue,
                              (QByteArray::number(grey) + "\\32896\\32896").constData());
    }
    return true;
}

const char* graphicType(GraphicObject::Type type)
{
    switch (type) {
    case GraphicObject::Point: return "POINT";
    case GraphicObject::Interpolated: return "INTERPOLATED";
    case GraphicObject::Circle: return "CIRCLE";
    case GraphicObject::Ellipse: return "ELLIPSE";
    case GraphicObject::Polyline: break;
    }
    return "POLYLINE";
}

bool graphicValid(const GraphicObject& g, QString* why)
{
    const int n = int(g.points.size());
    const bool countOk = g.type == GraphicObject::Point     ? n == 1
                         : g.type == GraphicObject::Circle  ? n == 2
                         : g.type == GraphicObject::Ellipse ? n == 4
                                                            : n >= 2 && n <= kMaxGraphicPoints;
    if (!countOk) {
        *why = QStringLiteral("у графического объекта %1 неверное число точек (%2)")
                   .arg(QString::fromLatin1(graphicType(g.type)))
                   .arg(n);
        return false;
    }
    for (const QPointF& p : g.points)
        if (!finitePoint(p)) {
            *why = QStringLiteral("точка графического объекта задана нечислами");
            return false;
        }
    return true;
}

// Annotations go into one item per image and layer.
struct AnnotationGroup {
    ImageRef image;
    QByteArray layer;
    QList<const GraphicObject*> graphics;
    QList<const TextObject*> texts;
};

bool putAnnotations(DcmItem& ds, const PresentationState& state, QString* why)
{
    QList<QByteArray> layers;
    for (const QString& name : state.layers)
        if (!layers.contains(codeString(name, "ANNOTATION")))
            layers << codeString(name, "ANNOTATION");
    std::vector<AnnotationGroup> groups;
    QHash<QString, int> groupOf;
    // An object may name its image by instance alone: the class comes from the state's images.
    QHash<QString, QString> classOf;
    for (const ImageRef& image : state.images)
        classOf.insert(image.sopInstanceUid, image.sopClassUid);
    auto groupFor = [&](ImageRef image, const QString& layerName) -> AnnotationGroup& {
        if (image.sopClassUid.isEmpty())
            image.sopClassUid = classOf.value(image.sopInstanceUid);
        const QByteArray layer = codeString(layerName, "ANNOTATION");
        if (!layers.contains(layer))
            layers << layer;
        const QString key = image.sopInstanceUid + QLatin1Char('|') + QString::number(image.frame) + QLatin1Char('|') +
                            QString::fromLatin1(layer);
        auto it = groupOf.constFind(key);
        if (it != groupOf.constEnd())
            return groups[size_t(*it)];
        groupOf.insert(key, int(groups.size()));
        groups.push_back({image, layer, {}, {}});
        return groups.back();
    };
    for (const GraphicObject& g : state.graphics) {
        if (!graphicValid(g, why))
            return false;
        groupFor(g.image, g.layer).graphics << &g;
    }
    for (const TextObject& t : state.texts) {
        const bool box = !t.box.normalized().isEmpty();
        if (!box && !t.anchor) {
            *why = QStringLiteral("у надписи «%1» нет ни рамки, ни точки привязки").arg(t.text);
            return false;
        }
        if ((box && (!finitePoint(t.box.topLeft()) || !finitePoint(t.box.bottomRight()))) ||
            (t.anchor && !finitePoint(*t.anchor))) {
            *why = QStringLiteral("надпись «%1» задана нечислами").arg(t.text);
            return false;
        }
        groupFor(t.image, t.layer).texts << &t;
    }
    if (layers.isEmpty())
        layers << "ANNOTATION";
    for (int i = 0; i < layers.size(); ++i) {
        DcmItem* item = nullptr;
        if (ds.findOrCreateSequenceItem(DCM_GraphicLayerSequence, item, -2).bad() || !item)
            continue;
        item->putAndInsertString(DCM_GraphicLayer, layers[i].constData());
        item->putAndInsertString(DCM_GraphicLayerOrder, QByteArray::number(i + 1).constData());
    }
    for (const AnnotationGroup& group : groups) {
        DcmItem* item = nullptr;
        if (ds.findOrCreateSequenceItem(DCM_GraphicAnnotationSequence, item, -2).bad() || !item)
            continue;
        // Without an image the annotation belongs to every image of the state.
        if (!group.image.sopInstanceUid.isEmpty())
            putImageSequence(*item, {group.image});
        item->putAndInsertString(DCM_GraphicLayer, group.layer.constData());
        for (const TextObject* t : group.texts) {
            DcmItem* to = nullptr;
            if (item->findOrCreateSequenceItem(DCM_TextObjectSequence, to, -2).bad() || !to)
                continue;
            const QRectF box = t->box.normalized();
            if (!box.isEmpty()) {
                to->putAndInsertString(DCM_BoundingBoxAnnotationUnits, "PIXEL");
                putFloatPair(*to, DCM_BoundingBoxTopLeftHandCorner, box.topLeft());
                putFloatPair(*to, DCM_BoundingBoxBottomRightHandCorner, box.bottomRight());
                to->putAndInsertString(DCM_BoundingBoxTextHorizontalJustification, "LEFT");
            }
            if (t->anchor) {
                to->putAndInsertString(DCM_AnchorPointAnnotationUnits, "PIXEL");
                putFloatPair(*to, DCM_AnchorPoint, *t->anchor);
                to->putAndInsertString(DCM_AnchorPointVisibility, t->anchorShown ? "Y" : "N");
            }
            // Short Text holds 1024 characters.
            to->putAndInsertString(DCM_UnformattedTextValue, t->text.left(1024).toUtf8().constData());
        }
        for (const GraphicObject* g : group.graphics) {
            DcmItem* go = nullptr;
            if (item->findOrCreateSequenceItem(DCM_GraphicObjectSequence, go, -2).bad() || !go)
                continue;
            go->putAndInsertString(DCM_GraphicAnnotationUnits, "PIXEL");
            go->putAndInsertUint16(DCM_GraphicDimensions, 2);
            go->putAndInsertUint16(DCM_NumberOfGraphicPoints, Uint16(g->points.size()));
            std::vector<Float32> data;
            data.reserve(size_t(g->points.size()) * 2);
            for (const QPointF& p : g->points) {
                data.push_back(Float32(p.x()));
                data.push_back(Float32(p.y()));
            }
            go->putAndInsertFloat32Array(DCM_GraphicData, data.data(), static_cast<unsigned long>(data.size()));
            go->putAndInsertString(DCM_GraphicType, graphicType(g->type));
            go->putAndInsertString(DCM_GraphicFilled, g->filled ? "Y" : "N");
        }
    }
    return true;
}

} // namespace

bool writePresentationState(const PresentationState& input, const NewObject& object, const QString& path,
                            QString* error, DicomFileSummary* summary)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("не удалось записать состояние отображения %1: %2").arg(path, why);
        return false;
    };
    if (input.images.isEmpty())
        return fail(QStringLiteral("не названо ни одного снимка"));
    for (const ImageRef& image : input.images)
        if (image.sopInstanceUid.isEmpty() || image.seriesInstanceUid.isEmpty() || image.sopClassUid.isEmpty())
            return fail(QStringLiteral("у снимка состояния нет UID"));
    PresentationState state = input;
    QByteArray laterality;
    geometryFromSource(input, object, &state, &laterality);
    if (state.displayedArea.normalized().isEmpty() && !state.imageSize.isValid())
        return fail(QStringLiteral("не известен размер снимков серии"));
    if (state.rotationDegrees % 90 != 0)
        return fail(QStringLiteral("поворот на %1° не кратен 90°").arg(state.rotationDegrees));

    DcmFileFormat file;
    QString why;
    if (!detail::startObject(object, state.colour ? kColourPsClass : kGrayscalePsClass, "PR", file, &why))
        return fail(why);
    DcmDataset& ds = *file.getDataset();

    // Type 2C in the series: the side of a paired organ its images show, else empty (an unknown
    // side; left out, a verifier takes it as missing once the state has graphics).
    ds.putAndInsertString(DCM_Laterality, laterality.constData());

    // Presentation State Identification.
    const QDateTime when = object.contentDateTime.isValid() ? object.contentDateTime : QDateTime::currentDateTime();
    ds.putAndInsertString(DCM_ContentLabel, codeString(state.header.label, "READING").constData());
    ds.putAndInsertString(DCM_ContentDescription, state.header.description.toUtf8().constData());
    ds.putAndInsertString(DCM_PresentationCreationDate, when.date().toString(QStringLiteral("yyyyMMdd")).toLatin1());
    // With milliseconds: two saves of one second must still rank newest first.
    ds.putAndInsertString(DCM_PresentationCreationTime, when.time().toString(QStringLiteral("HHmmss.zzz")).toLatin1());
    ds.putAndInsertString(DCM_ContentCreatorName, object.author.toUtf8().constData());

    // Presentation State Relationship: the images by series.
    QList<QString> seriesOrder;
    QHash<QString, QList<ImageRef>> bySeries;
    for (const ImageRef& image : state.images) {
        if (!bySeries.contains(image.seriesInstanceUid))
            seriesOrder << image.seriesInstanceUid;
        bySeries[image.seriesInstanceUid] << image;
    }
    for (const QString& series : seriesOrder) {
        DcmItem* item = nullptr;
        if (ds.findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, item, -2).bad() || !item)
            return fail(QStringLiteral("не удалось добавить серию"));
        item->putAndInsertString(DCM_SeriesInstanceUID, series.toLatin1().constData());
        putImageSequence(*item, bySeries.value(series));
    }

    putDisplayedArea(ds, state);

    const int rotation = ((state.rotationDegrees % 360) + 360) % 360;
    ds.putAndInsertUint16(DCM_ImageRotation, Uint16(rotation));
    ds.putAndInsertString(DCM_ImageHorizontalFlip, state.flipHorizontal ? "Y" : "N");

    if (!putAnnotations(ds, state, &why) || !putShutters(ds, state, &why))
        return fail(why);

    if (state.colour) {
        const QByteArray icc = QColorSpace(QColorSpace::SRgb).iccProfile();
        if (icc.isEmpty())
            return fail(QStringLiteral("нет профиля sRGB"));
        ds.putAndInsertUint8Array(DCM_ICCProfile, reinterpret_cast<const Uint8*>(icc.constData()),
                                  static_cast<unsigned long>(icc.size()));
    } else {
        if (state.windowCentre && state.windowWidth) {
            if (!std::isfinite(*state.windowCentre) || !std::isfinite(*state.windowWidth) || *state.windowWidth < 1)
                return fail(QStringLiteral("неверное окно %1/%2").arg(*state.windowCentre).arg(*state.windowWidth));
            DcmItem* voi = nullptr;
            if (ds.findOrCreateSequenceItem(DCM_SoftcopyVOILUTSequence, voi, -2).good() && voi) {
                voi->putAndInsertString(DCM_WindowCenter, decimal(*state.windowCentre).constData());
                voi->putAndInsertString(DCM_WindowWidth, decimal(*state.windowWidth).constData());
            }
        }
        ds.putAndInsertString(DCM_PresentationLUTShape, state.inverted ? "INVERSE" : "IDENTITY");
    }
    if (!detail::saveObject(file, path, &why, summary)) {
        if (error)
            *error = why;
        return false;
    }
    return true;
}

} // namespace dicom::reading
