// Reading grayscale and colour softcopy presentation states written by any tool. What is sound is
// kept; what is not is left out and named in the problems. Every sequence is walked within limits,
// so a hostile file costs bounded time and memory.
#include "dicom/ReadingObjectFiles.h"

#include "dicom/internal/ReadingObjectFile.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dicom::reading {

namespace {

using detail::text;

// Limits compared with card() or getVM() are unsigned long, the type those calls return; limits
// compared with Qt list sizes and running counters are int.
constexpr unsigned long kMaxSeries = 64;
constexpr int kMaxImages = 100000;
constexpr int kMaxAnnotations = 10000;
// Counts points, not numbers: graphic data and shutter vertices are allowed twice this many
// values, 131072, because each point takes two.
constexpr unsigned long kMaxPoints = 65536;
constexpr unsigned long kMaxItems = 100000; // any other sequence
// Beyond this many, problems are only counted, and readPresentationState adds one closing line
// with the number left over.
constexpr int kMaxProblems = 100;

// Passed by reference through the reading functions, so the count covers the whole file. The list
// may be null, and then problems are counted but not stored.
struct Problems {
    QStringList* list = nullptr;
    int count = 0;
    void add(const QString& what)
    {
        // Counting goes on past the limit: with 130 problems the list takes the first 100 and the
        // closing line reports the other 30.
        ++count;
        if (list && count <= kMaxProblems)
            list->append(what);
    }
};

// Null when the element is absent or is not a sequence. The result points into item, which keeps
// ownership, so it must not outlive the loaded file.
DcmSequenceOfItems* sequence(DcmItem& item, const DcmTagKey& key)
{
    DcmSequenceOfItems* seq = nullptr;
    return item.findAndGetSequence(key, seq).good() ? seq : nullptr;
}

// A null sequence counts as zero items, so loops bounded by this need no null check of their own
// before getItem.
unsigned long bounded(DcmSequenceOfItems* seq, unsigned long limit) { return seq ? std::min(seq->card(), limit) : 0; }

// The images of a Referenced Image Sequence, one per frame named.
QList<ImageRef> imagesIn(DcmItem& parent, int limit, bool* cut)
{
    QList<ImageRef> out;
    DcmSequenceOfItems* seq = sequence(parent, DCM_ReferencedImageSequence);
    for (unsigned long i = 0; seq && i < seq->card(); ++i) {
        DcmItem& item = *seq->getItem(i);
        ImageRef ref = detail::readImageRef(item);
        // An item that names no instance cannot be matched to an image; it is skipped and does not
        // use up the limit.
        if (ref.sopInstanceUid.isEmpty())
            continue;
        OFString all;
        QStringList frames;
        // The values arrive as one string joined by backslashes, so frames 2 and 5 come as "2\5"
        // and are split here.
        if (item.findAndGetOFStringArray(DCM_ReferencedFrameNumber, all).good())
            frames = QString::fromLatin1(all.c_str()).split(QLatin1Char('\\'));
        QList<int> numbers;
        for (const QString& f : frames) {
            bool ok = false;
            const int n = f.trimmed().toInt(&ok);
            if (ok && n > 0)
                numbers << n;
        }
        // Frame 0 stands for the whole image. It is used when no frame is named and also when none
        // of the named ones is a positive number.
        if (numbers.isEmpty())
            numbers << 0;
        for (int n : numbers) {
            // Tested before appending, so a list that ends exactly at the limit is not marked as
            // cut. The flag is written without a null check: callers must pass a real bool.
            if (out.size() >= limit) {
                *cut = true;
                return out;
            }
            // One ImageRef is reused and copied into the list for each frame: "2\5" gives two
            // entries that differ only in the frame.
            ref.frame = n;
            out << ref;
        }
    }
    return out;
}

// Whether a displayed-area or VOI item concerns the first image: no references means all images.
bool appliesTo(DcmItem& item, const ImageRef& first)
{
    if (!sequence(item, DCM_ReferencedImageSequence))
        return true;
    bool cut = false;
    const QList<ImageRef> refs = imagesIn(item, kMaxImages, &cut);
    // A reference sequence that yields no usable image is treated like an absent one, so the item
    // still applies to everything.
    if (refs.isEmpty())
        return true;
    // Frame 0 on either side matches any frame of the same instance: a first image with frame 0
    // matches a reference to frame 4, while frame 2 does not.
    return std::any_of(refs.begin(), refs.end(), [&](const ImageRef& r) {
        return r.sopInstanceUid == first.sopInstanceUid && (r.frame == 0 || first.frame == 0 || r.frame == first.frame);
    });
}

// What an item sets, as text: items that set the same for other images lose nothing when left out.
QString settings(DcmItem& item, std::initializer_list<DcmTagKey> keys)
{
    // Each key adds its value and a separator even when the element is absent, so values keep
    // their position. A window of 40 and 400 without function or table reads "40|400|||".
    QString out;
    for (const DcmTagKey& key : keys) {
        OFString value;
        DcmElement* element = nullptr;
        if (item.findAndGetElement(key, element).good() && element) {
            if (element->ident() == EVR_SQ || element->getLength() > 1024)
                value = "(table)"; // a LUT: told apart from a window, not compared
            else
                element->getOFStringArray(value);
        }
        out += QString::fromLatin1(value.c_str()) + QLatin1Char('|');
    }
    return out;
}

// The first item of seq for the first image; items that set something else for other images
// are counted in *others as not applied.
DcmItem* itemForFirstImage(DcmSequenceOfItems* seq, const ImageRef& first, std::initializer_list<DcmTagKey> keys,
                           int* others)
{
    // The first applicable item in file order wins, even if a later one names the image more
    // exactly. With no applicable item the result is null and *others stays 0.
    DcmItem* chosen = nullptr;
    *others = 0;
    const unsigned long n = bounded(seq, kMaxItems);
    for (unsigned long i = 0; i < n && !chosen; ++i)
        if (appliesTo(*seq->getItem(i), first))
            chosen = seq->getItem(i);
    if (!chosen)
        return nullptr;
    const QString chosenSettings = settings(*chosen, keys);
    for (unsigned long i = 0; i < n; ++i) {
        DcmItem* item = seq->getItem(i);
        // Compared by content, not by the images named: windows 40/400, 40/400 and 300/1500 with
        // the first one chosen give a count of 1.
        if (item != chosen && settings(*item, keys) != chosenSettings)
            ++*others;
    }
    return chosen;
}

// The numbers of an element whatever its VR (FL, FD, DS, SL, IS …); empty when absent, unreadable
// or longer than limit (then *tooMany is set).
std::vector<double> numbers(DcmItem& item, const DcmTagKey& key, unsigned long limit, bool* tooMany = nullptr)
{
    std::vector<double> out;
    DcmElement* element = nullptr;
    if (item.findAndGetElement(key, element).bad() || !element)
        return out;
    // The count is checked before anything is reserved or converted, so an oversized element costs
    // no memory here. The caller tells it from an absent one only through tooMany.
    const unsigned long count = element->getVM();
    if (count > limit) {
        if (tooMany)
            *tooMany = true;
        return out;
    }
    out.reserve(count);
    // A getter that the element's VR does not support returns an error, so the first that succeeds
    // supplies the value. One unreadable value empties the whole result: skipping it would shift
    // later numbers and pair the wrong coordinates.
    for (unsigned long i = 0; i < count; ++i) {
        Float64 d = 0;
        Float32 f = 0;
        Sint32 sl = 0;
        Uint32 ul = 0;
        Sint16 ss = 0;
        Uint16 us = 0;
        if (element->getFloat64(d, i).good())
            out.push_back(d);
        else if (element->getFloat32(f, i).good())
            out.push_back(f);
        else if (element->getSint32(sl, i).good())
            out.push_back(sl);
        else if (element->getUint32(ul, i).good())
            out.push_back(ul);
        else if (element->getSint16(ss, i).good())
            out.push_back(ss);
        else if (element->getUint16(us, i).good())
            out.push_back(us);
        else
            return {};
    }
    return out;
}

// Exactly two values are required: a longer element exceeds the limit in numbers() and comes back
// empty. The outputs are written only on success, so callers keep their defaults otherwise.
bool readPair(DcmItem& item, const DcmTagKey& key, double* a, double* b)
{
    const std::vector<double> v = numbers(item, key, 2);
    if (v.size() != 2)
        return false;
    *a = v[0];
    *b = v[1];
    return true;
}

bool readIntPair(DcmItem& item, const DcmTagKey& key, long* a, long* b)
{
    double x = 0, y = 0;
    // The range check comes before rounding because lround has no defined result for a value that
    // long cannot hold; 1e9 fits even where long has 32 bits. NaN and infinity are rejected first.
    if (!readPair(item, key, &x, &y) || !std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e9 || std::abs(y) > 1e9)
        return false;
    *a = std::lround(x);
    *b = std::lround(y);
    return true;
}

// Turns DISPLAY units (0..1 across the displayed area as shown, after rotation and flip) into
// pixel coordinates.
struct DisplayFrame {
    // Stays false until readDisplayedArea has read both corners; until then toPixel refuses points
    // in DISPLAY units.
    bool known = false;
    QRectF area;
    // Only 0, 90, 180 and 270 have a meaning in toPixel; any other value would be treated as no
    // rotation. readPresentationState stores nothing else here.
    int rotation = 0;
    bool flip = false;

    QPointF toPixel(double u, double v) const
    {
        // Going from the screen back to the image undoes the steps in reverse order, so the flip
        // is undone before the rotation.
        if (flip) // the flip comes after the rotation
            u = 1.0 - u;
        double x = u, y = v;
        // With a 90 degree rotation the screen's top left, u = 0 and v = 0, gives x = 0 and y = 1,
        // the bottom left of the unrotated area. For an area 512 wide and 256 high starting at 0,
        // that is pixel position (0, 256).
        switch (rotation) {
        case 90: x = v; y = 1.0 - u; break;
        case 180: x = 1.0 - u; y = 1.0 - v; break;
        case 270: x = 1.0 - v; y = u; break;
        default: break;
        }
        return {area.left() + x * area.width(), area.top() + y * area.height()};
    }
};

// A point of an annotation in pixels; false (with the reason) when it cannot be had.
bool toPixel(const QString& units, double u, double v, const DisplayFrame& frame, QPointF* out, QString* why)
{
    // Checked before the units, so NaN and infinity never reach the geometry whatever units the
    // object names.
    if (!std::isfinite(u) || !std::isfinite(v)) {
        *why = QStringLiteral("координаты не числа");
        return false;
    }
    if (units == QLatin1String("PIXEL")) {
        *out = QPointF(u, v);
        return true;
    }
    if (units == QLatin1String("DISPLAY")) {
        // Fractions of the displayed area mean nothing without that area, so the object is refused
        // rather than placed at a guessed position.
        if (!frame.known) {
            *why = QStringLiteral("единицы экрана без области показа");
            return false;
        }
        *out = frame.toPixel(u, v);
        return true;
    }
    *why = QStringLiteral("единицы «%1» не поддерживаются").arg(units);
    return false;
}

// Fills both the state and the frame used for DISPLAY units, so it has to run before the
// annotations are read. Problems here never stop the reading; the affected fields keep their
// defaults.
void readDisplayedArea(DcmItem& ds, const ImageRef& first, PresentationState* state, DisplayFrame* frame,
                       Problems& problems)
{
    int others = 0;
    DcmItem* item = itemForFirstImage(sequence(ds, DCM_DisplayedAreaSelectionSequence), first,
                                      {DCM_DisplayedAreaTopLeftHandCorner, DCM_DisplayedAreaBottomRightHandCorner,
                                       DCM_PresentationSizeMode, DCM_PresentationPixelSpacing,
                                       DCM_PresentationPixelAspectRatio, DCM_PresentationPixelMagnificationRatio},
                                      &others);
    if (others > 0)
        problems.add(QStringLiteral("областей показа для других снимков не применено: %1").arg(others));
    if (!item) {
        problems.add(QStringLiteral("нет области показа для снимков состояния"));
        return;
    }
    // These pairs come column first, unlike the shutter centre and vertices, which come row first.
    // Corners 1\1 and 512\256 give a rectangle from (0, 0) to (512, 256): one is taken from the
    // smaller corner only, so the size counts both end pixels.
    long l = 0, t = 0, r = 0, b = 0;
    if (readIntPair(*item, DCM_DisplayedAreaTopLeftHandCorner, &l, &t) &&
        readIntPair(*item, DCM_DisplayedAreaBottomRightHandCorner, &r, &b)) {
        // The pixels shown at the screen's corners, counted from 1: after a rotation or flip the
        // top left one may lie right of or below the other.
        state->displayedArea = QRectF(QPointF(std::min(l, r) - 1, std::min(t, b) - 1), QPointF(std::max(l, r), std::max(t, b)));
        frame->area = state->displayedArea;
        frame->known = true;
    } else {
        problems.add(QStringLiteral("область показа задана неверно"));
    }
    // A mode other than the two below needs no action and is not reported; the magnification then
    // keeps its default.
    const QString mode = text(*item, 0x0070, 0x0100);
    if (mode == QLatin1String("MAGNIFY")) {
        Float32 m = 0;
        if (item->findAndGetFloat32(DCM_PresentationPixelMagnificationRatio, m).good() && std::isfinite(m) && m > 0)
            state->magnification = m;
        else
            problems.add(QStringLiteral("нет коэффициента увеличения"));
    } else if (mode == QLatin1String("TRUE SIZE")) {
        problems.add(QStringLiteral("показ в натуральную величину заменён вписыванием в окно"));
    }
    double a = 0, c = 0;
    long ia = 0, ic = 0;
    // Row spacing comes first, then column spacing. A valid spacing takes precedence, and the
    // aspect ratio is read only when there is none.
    if (readPair(*item, DCM_PresentationPixelSpacing, &a, &c) && a > 0 && c > 0 && std::isfinite(a) &&
        std::isfinite(c)) {
        state->pixelRowSpacing = a;
        state->pixelColumnSpacing = c;
    } else if (readIntPair(*item, DCM_PresentationPixelAspectRatio, &ia, &ic) && ia > 0 && ic > 0) {
        state->pixelRowSpacing = double(ia);
        state->pixelColumnSpacing = double(ic);
        state->pixelAspectOnly = true;
    }
}

void readVoi(DcmItem& ds, const ImageRef& first, PresentationState* state, Problems& problems)
{
    DcmSequenceOfItems* seq = sequence(ds, DCM_SoftcopyVOILUTSequence);
    if (!seq)
        return;
    // Relies on state->colour being set from the SOP class before this call.
    if (state->colour) {
        problems.add(QStringLiteral("окно в цветном состоянии не применяется"));
        return;
    }
    int others = 0;
    DcmItem* item = itemForFirstImage(seq, first, {DCM_WindowCenter, DCM_WindowWidth, DCM_VOILUTFunction, DCM_VOILUTSequence},
                                      &others);
    if (others > 0)
        problems.add(QStringLiteral("окон для других снимков не применено: %1").arg(others));
    if (!item)
        return;
    Float64 centre = 0, width = 0;
    // These getters read the first value only, so of several windows in one item the first is
    // used. A valid window also takes precedence over a lookup table in the same item.
    if (item->findAndGetFloat64(DCM_WindowCenter, centre).good() && item->findAndGetFloat64(DCM_WindowWidth, width).good() &&
        std::isfinite(centre) && std::isfinite(width) && width > 0) {
        state->windowCentre = centre;
        state->windowWidth = width;
    } else if (sequence(*item, DCM_VOILUTSequence)) {
        problems.add(QStringLiteral("таблица VOI LUT не поддерживается и не применена"));
    } else {
        problems.add(QStringLiteral("окно задано неверно"));
    }
}

void readShutters(DcmItem& ds, PresentationState* state, Problems& problems)
{
    OFString shapes;
    if (ds.findAndGetOFStringArray(DCM_ShutterShape, shapes).bad())
        return;
    // Several shapes may be named together, and each fills its own field of the same shutter; a
    // bad one is reported without discarding the others.
    const QStringList list = QString::fromLatin1(shapes.c_str()).split(QLatin1Char('\\'));
    Shutter& s = state->shutter;
    for (const QString& raw : list) {
        const QString shape = raw.trimmed();
        if (shape == QLatin1String("RECTANGULAR")) {
            Sint32 l = 0, r = 0, u = 0, d = 0;
            // Edges are counted from 1 and both belong to the visible part: left 11 and right 20
            // become 10 to 20, a width of 10 pixels. Equal edges are therefore accepted and leave
            // one pixel.
            if (ds.findAndGetSint32(DCM_ShutterLeftVerticalEdge, l).good() &&
                ds.findAndGetSint32(DCM_ShutterRightVerticalEdge, r).good() &&
                ds.findAndGetSint32(DCM_ShutterUpperHorizontalEdge, u).good() &&
                ds.findAndGetSint32(DCM_ShutterLowerHorizontalEdge, d).good() && r >= l && d >= u)
                s.rectangle = QRectF(QPointF(l - 1, u - 1), QPointF(r, d));
            else
                problems.add(QStringLiteral("прямоугольная шторка задана неверно"));
        } else if (shape == QLatin1String("CIRCULAR")) {
            long row = 0, column = 0;
            Sint32 radius = 0;
            if (readIntPair(ds, DCM_CenterOfCircularShutter, &row, &column) &&
                ds.findAndGetSint32(DCM_RadiusOfCircularShutter, radius).good() && radius > 0) {
                // Pixel n covers n - 1 to n, so its centre lies at n - 0.5. The column becomes x
                // and the row y, the reverse of the order in which they are stored.
                s.circleCentre = QPointF(column - 0.5, row - 0.5);
                s.circleRadius = radius;
            } else {
                problems.add(QStringLiteral("круглая шторка задана неверно"));
            }
        } else if (shape == QLatin1String("POLYGONAL")) {
            OFString all;
            // The result needs no check: an absent element leaves the string empty, splitting it
            // gives a single entry, and the size test below rejects that.
            ds.findAndGetOFStringArray(DCM_VerticesOfThePolygonalShutter, all);
            const QStringList v = QString::fromLatin1(all.c_str()).split(QLatin1Char('\\'));
            QList<QPointF> polygon;
            // At least three vertices, given as complete row and column pairs, within the point
            // limit. The size is checked before any vertex is converted.
            bool ok = v.size() >= 6 && v.size() % 2 == 0 && v.size() <= int(kMaxPoints) * 2;
            // The loop stops at the first unreadable number. The list may then hold a bad vertex,
            // which is why it goes into the shutter only after the whole loop has succeeded.
            for (int i = 0; ok && i + 1 < v.size(); i += 2) {
                bool a = false, b = false;
                const int row = v[i].trimmed().toInt(&a), column = v[i + 1].trimmed().toInt(&b);
                ok = a && b;
                polygon << QPointF(column - 0.5, row - 0.5);
            }
            if (ok)
                s.polygon = polygon;
            else
                problems.add(QStringLiteral("многоугольная шторка задана неверно"));
        } else if (!shape.isEmpty()) {
            problems.add(QStringLiteral("шторка «%1» не поддерживается").arg(shape));
        }
    }
    Uint16 grey = 0;
    // The grey value is preferred; the colour value is tried only without it, and just its first
    // component is taken.
    if (ds.findAndGetUint16(DCM_ShutterPresentationValue, grey).good())
        s.shutterPresentationValue = grey;
    else if (ds.findAndGetUint16(DCM_ShutterPresentationColorCIELabValue, grey, 0).good())
        s.shutterPresentationValue = grey; // its lightness
}

void readLayers(DcmItem& ds, PresentationState* state)
{
    QList<QPair<long, QString>> layers;
    DcmSequenceOfItems* seq = sequence(ds, DCM_GraphicLayerSequence);
    for (unsigned long i = 0; i < bounded(seq, kMaxItems); ++i) {
        DcmItem& item = *seq->getItem(i);
        const QString name = text(item, 0x0070, 0x0002);
        Sint32 order = 0;
        if (name.isEmpty())
            continue;
        // A layer without an order sorts behind those that have one. Layers with orders 2, 1 and
        // none come out as the second, the first and then the third.
        if (item.findAndGetSint32(DCM_GraphicLayerOrder, order).bad())
            order = std::numeric_limits<Sint32>::max();
        layers.append({long(order), name});
    }
    // The stable sort keeps file order among equal orders. When a name occurs twice, the entry
    // with the lowest order decides its place, since later ones are skipped.
    std::stable_sort(layers.begin(), layers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& layer : layers)
        if (!state->layers.contains(layer.second))
            state->layers << layer.second;
}

// Graphic and text objects of one Graphic Annotation Sequence item, once per image it names.
void readAnnotation(DcmItem& item, const QHash<QString, QString>& seriesOf, const DisplayFrame& frame,
                    PresentationState* state, int* count, Problems& problems)
{
    const QString layer = text(item, 0x0070, 0x0002);
    // A layer used here but not declared goes to the end, behind the declared ones. This needs
    // readLayers to have run first.
    if (!layer.isEmpty() && !state->layers.contains(layer))
        state->layers << layer;
    bool cut = false;
    // More images than the annotation limit could never receive an object, so the list stops
    // there.
    QList<ImageRef> images = imagesIn(item, kMaxAnnotations, &cut);
    // An image that the state's own series list does not name gets an empty series UID.
    for (ImageRef& image : images)
        image.seriesInstanceUid = seriesOf.value(image.sopInstanceUid);
    if (images.isEmpty())
        images << ImageRef(); // every image of the state

    DcmSequenceOfItems* graphics = sequence(item, DCM_GraphicObjectSequence);
    // The count is shared by all annotation items of the file, graphics and texts together, so the
    // limit holds for the whole state and not for one sequence.
    for (unsigned long i = 0; i < bounded(graphics, kMaxItems) && *count < kMaxAnnotations; ++i) {
        DcmItem& g = *graphics->getItem(i);
        const QString type = text(g, 0x0070, 0x0023);
        GraphicObject object;
        if (type == QLatin1String("POINT"))
            object.type = GraphicObject::Point;
        else if (type == QLatin1String("POLYLINE"))
            object.type = GraphicObject::Polyline;
        else if (type == QLatin1String("INTERPOLATED"))
            object.type = GraphicObject::Interpolated;
        else if (type == QLatin1String("CIRCLE"))
            object.type = GraphicObject::Circle;
        else if (type == QLatin1String("ELLIPSE"))
            object.type = GraphicObject::Ellipse;
        else {
            problems.add(QStringLiteral("графический объект «%1» не поддерживается").arg(type));
            continue;
        }
        // An object that does not give its dimensions is taken as two-dimensional.
        Uint16 dims = 2;
        if (g.findAndGetUint16(DCM_GraphicDimensions, dims).good() && dims != 2) {
            problems.add(QStringLiteral("графический объект не двумерный"));
            continue;
        }
        bool tooMany = false;
        const std::vector<double> data = numbers(g, DCM_GraphicData, kMaxPoints * 2, &tooMany);
        // Has to come before the size check below: numbers() returns an empty list here too, and
        // the object would be reported as having no points.
        if (tooMany) {
            DcmElement* e = nullptr;
            g.findAndGetElement(DCM_GraphicData, e);
            problems.add(QStringLiteral("графический объект из %1 точек пропущен").arg(e ? e->getVM() / 2 : 0));
            continue;
        }
        const unsigned long values = static_cast<unsigned long>(data.size());
        if (values < 2) {
            problems.add(QStringLiteral("у графического объекта нет точек"));
            continue;
        }
        const QString units = text(g, 0x0070, 0x0005);
        QString why;
        bool ok = true;
        // A trailing number without a partner is ignored: five values give two points. The first
        // point that cannot be converted ends the loop, and the object is dropped with that
        // reason.
        for (unsigned long p = 0; ok && p + 1 < values; p += 2) {
            QPointF point;
            ok = toPixel(units, data[p], data[p + 1], frame, &point, &why);
            object.points << point;
        }
        const int n = int(object.points.size());
        // A point needs exactly 1 point, a circle 2 and an ellipse 4; both kinds of line need at
        // least 2.
        if (ok && !(object.type == GraphicObject::Point     ? n == 1
                    : object.type == GraphicObject::Circle  ? n == 2
                    : object.type == GraphicObject::Ellipse ? n == 4
                                                            : n >= 2)) {
            ok = false;
            why = QStringLiteral("неверное число точек (%1)").arg(n);
        }
        if (!ok) {
            problems.add(QStringLiteral("графический объект %1 пропущен: %2").arg(type, why));
            continue;
        }
        object.filled = text(g, 0x0070, 0x0024) == QLatin1String("Y");
        object.layer = layer;
        // The object is stored once for each image, and every copy counts: one circle on three
        // images uses three of the limit. The limit is tested again here because one object can
        // pass it.
        for (const ImageRef& image : images) {
            if (*count >= kMaxAnnotations)
                break;
            object.image = image;
            state->graphics << object;
            ++*count;
        }
    }

    DcmSequenceOfItems* texts = sequence(item, DCM_TextObjectSequence);
    for (unsigned long i = 0; i < bounded(texts, kMaxItems) && *count < kMaxAnnotations; ++i) {
        DcmItem& t = *texts->getItem(i);
        TextObject object;
        object.text = text(t, 0x0070, 0x0006);
        object.layer = layer;
        QString why;
        bool ok = true;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // The box is optional: if either corner is absent or unreadable, the text goes on with an
        // empty box and depends on its anchor.
        if (readPair(t, DCM_BoundingBoxTopLeftHandCorner, &x0, &y0) &&
            readPair(t, DCM_BoundingBoxBottomRightHandCorner, &x1, &y1)) {
            const QString units = text(t, 0x0070, 0x0003);
            QPointF a, b;
            ok = toPixel(units, x0, y0, frame, &a, &why) && toPixel(units, x1, y1, frame, &b, &why);
            // A flip or rotation can put the converted top left corner right of or below the other
            // one, so the rectangle is normalized to keep width and height positive.
            if (ok)
                object.box = QRectF(a, b).normalized();
        }
        double ax = 0, ay = 0;
        // The anchor has its own units, separate from those of the box. If the box could not be
        // converted the anchor is not tried, and the box's reason is the one reported.
        if (ok && readPair(t, DCM_AnchorPoint, &ax, &ay)) {
            QPointF a;
            ok = toPixel(text(t, 0x0070, 0x0004), ax, ay, frame, &a, &why);
            if (ok)
                object.anchor = a;
            object.anchorShown = text(t, 0x0070, 0x0015) == QLatin1String("Y");
        }
        // A box with no width or no height counts as empty, so such a text is kept only if it has
        // an anchor.
        if (ok && object.box.isEmpty() && !object.anchor) {
            ok = false;
            why = QStringLiteral("нет ни рамки, ни точки привязки");
        }
        if (!ok) {
            // The text is shortened to 40 characters so that one long annotation cannot fill the
            // problem list.
            problems.add(QStringLiteral("надпись «%1» пропущена: %2").arg(object.text.left(40), why));
            continue;
        }
        for (const ImageRef& image : images) {
            if (*count >= kMaxAnnotations)
                break;
            object.image = image;
            state->texts << object;
            ++*count;
        }
    }
}

} // namespace

// False is returned only when the file cannot be loaded, has no usable header or is of another
// class; everything else becomes a problem and reading goes on. The three output pointers may be
// null.
bool readPresentationState(const QString& path, PresentationState* out, QStringList* problemList, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("не удалось прочитать состояние отображения %1: %2").arg(path, why);
        return false;
    };
    // Owns the data set that every item and sequence pointer below refers to, so it has to live
    // until the reading is done.
    DcmFileFormat file;
    QString why;
    if (!detail::loadObject(path, file, &why))
        return fail(why);
    DcmDataset& ds = *file.getDataset();
    PresentationState state;
    if (!detail::readHeader(ds, &state.header))
        return fail(QStringLiteral("нет UID экземпляра"));
    if (state.header.sopClassUid != QLatin1String(kGrayscalePsClass) &&
        state.header.sopClassUid != QLatin1String(kColourPsClass))
        return fail(QStringLiteral("класс %1 не является серым или цветным состоянием отображения")
                        .arg(state.header.sopClassUid));
    // Set before readVoi and the inversion step, which both depend on it.
    state.colour = state.header.sopClassUid == QLatin1String(kColourPsClass);
    Problems problems{problemList, 0};

    // The images, by series.
    QHash<QString, QString> seriesOf;
    DcmSequenceOfItems* series = sequence(ds, DCM_ReferencedSeriesSequence);
    if (series && series->card() > kMaxSeries)
        problems.add(QStringLiteral("серий больше %1: прочитаны первые").arg(kMaxSeries));
    for (unsigned long i = 0; i < bounded(series, kMaxSeries) && state.images.size() < kMaxImages; ++i) {
        DcmItem& item = *series->getItem(i);
        const QString uid = text(item, 0x0020, 0x000E);
        bool cut = false;
        // Each series gets only what remains of the total: after 99990 images the next may add 10.
        // The loop condition keeps this number above zero.
        const QList<ImageRef> images = imagesIn(item, kMaxImages - int(state.images.size()), &cut);
        if (cut)
            problems.add(QStringLiteral("снимков больше %1: прочитаны первые").arg(kMaxImages));
        for (ImageRef image : images) {
            image.seriesInstanceUid = uid;
            // Lets annotations, which name images without a series, find theirs. An image listed
            // under two series keeps the last one.
            seriesOf.insert(image.sopInstanceUid, uid);
            state.images << image;
        }
    }
    if (state.images.isEmpty())
        problems.add(QStringLiteral("состояние не называет ни одного снимка"));
    // With no images this is an empty reference, so only items that name no images apply to the
    // state.
    const ImageRef first = state.images.value(0);

    Uint16 rotation = 0;
    if (ds.findAndGetUint16(DCM_ImageRotation, rotation).good()) {
        // Both tests are needed: 450 is a multiple of 90 but matches no case in
        // DisplayFrame::toPixel.
        if (rotation % 90 == 0 && rotation < 360)
            state.rotationDegrees = rotation;
        else
            problems.add(QStringLiteral("поворот на %1° не применён").arg(rotation));
    }
    state.flipHorizontal = text(ds, 0x0070, 0x0041) == QLatin1String("Y");

    // The frame must be complete before any annotation is read: rotation and flip are set here,
    // and the area by readDisplayedArea.
    DisplayFrame frame;
    frame.rotation = state.rotationDegrees;
    frame.flip = state.flipHorizontal;
    readDisplayedArea(ds, first, &state, &frame, problems);
    readVoi(ds, first, &state, problems);
    if (!state.colour) {
        const QString shape = text(ds, 0x2050, 0x0020);
        state.inverted = shape == QLatin1String("INVERSE");
        if (sequence(ds, DCM_PresentationLUTSequence))
            problems.add(QStringLiteral("таблица Presentation LUT не поддерживается и не применена"));
    }
    readShutters(ds, &state, problems);
    // Declared layers go in before the annotations, which append the undeclared ones behind them.
    readLayers(ds, &state);

    DcmSequenceOfItems* annotations = sequence(ds, DCM_GraphicAnnotationSequence);
    int count = 0;
    for (unsigned long i = 0; i < bounded(annotations, kMaxItems) && count < kMaxAnnotations; ++i)
        readAnnotation(*annotations->getItem(i), seriesOf, frame, &state, &count, problems);
    if (count >= kMaxAnnotations)
        problems.add(QStringLiteral("аннотаций больше %1: прочитаны первые").arg(kMaxAnnotations));
    // Appended directly, since Problems::add would drop it once the limit has been passed.
    if (problems.count > kMaxProblems && problemList)
        problemList->append(QStringLiteral("и ещё замечаний: %1").arg(problems.count - kMaxProblems));

    // Assigned only at the end, so a read that fails leaves the caller's state as it was.
    if (out)
        *out = state;
    return true;
}

} // namespace dicom::reading
