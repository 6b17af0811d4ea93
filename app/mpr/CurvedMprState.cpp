/*
 * Turns the state of a curved reformat into JSON and back, and writes it to disk. serialize()
 * produces the bytes that write() stores, and parse() checks such bytes and fills a State. Damaged
 * structure makes parse() fail with a message, while a bad single value is replaced by a default
 * or brought into range. sameGrid() is for the caller, who compares the stored volume with the
 * open one, as parse() knows nothing of the latter.
 */
#include "mpr/CurvedMprState.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace curvedmprstate {

namespace {

// A missing key, a string or a null all give the fallback; there is no conversion from text.
double number(const QJsonValue& v, double fallback)
{
    const double d = v.isDouble() ? v.toDouble() : fallback;
    return std::isfinite(d) ? d : fallback;
}

int integer(const QJsonValue& v, int fallback)
{
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    // Fractions are refused, not rounded: 2.5 gives the fallback. The 1e9 bound keeps the cast
    // within int, where a larger double would be undefined behaviour.
    return std::isfinite(d) && d == std::floor(d) && std::abs(d) <= 1e9 ? int(d) : fallback;
}

QString corrupt(const QString& why)
{
    return QStringLiteral("Файл повреждён или имеет неверный формат: %1").arg(why);
}

QJsonArray triple(const double* v)
{
    return QJsonArray{v[0], v[1], v[2]};
}

// Three finite numbers, or false.
bool readTriple(const QJsonValue& value, double* out)
{
    // A value that is not an array turns into an empty one here and fails the size test. On
    // failure out may already hold some of the numbers, so callers must discard it.
    const QJsonArray a = value.toArray();
    if (a.size() != 3)
        return false;
    for (int k = 0; k < 3; ++k) {
        if (!a[k].isDouble() || !std::isfinite(a[k].toDouble()))
            return false;
        out[k] = a[k].toDouble();
    }
    return true;
}

// Any missing or malformed part rejects the whole description, since a half-read grid could not be
// compared. g may be partly filled by then.
bool readGrid(const QJsonValue& value, render::FusionVolumeGeometry& g)
{
    const QJsonObject o = value.toObject();
    double size[3];
    if (!readTriple(o.value(QStringLiteral("size")), size) || !readTriple(o.value(QStringLiteral("origin")), g.origin)
        || !readTriple(o.value(QStringLiteral("spacing")), g.spacing)
        || !readTriple(o.value(QStringLiteral("rowDir")), g.rowDir)
        || !readTriple(o.value(QStringLiteral("colDir")), g.colDir)
        || !readTriple(o.value(QStringLiteral("sliceDir")), g.sliceDir))
        return false;
    // Sizes arrive as doubles, so they must be whole and between 1 and a million before the casts
    // to int.
    for (double n : size)
        if (n < 1 || n > 1e6 || n != std::floor(n))
            return false;
    g.width = int(size[0]);
    g.height = int(size[1]);
    g.depth = int(size[2]);
    return true;
}

QString tooMany()
{
    return corrupt(QStringLiteral("больше %1 точек или измерений").arg(kMaxEntries));
}

} // namespace

// Sizes must match exactly; origins may differ by 0.01 and spacings and directions by 1e-4 per
// component, so tiny numeric differences do not make the same series look foreign. The comparisons
// are written as !(x <= limit) so that NaN counts as a mismatch.
bool sameGrid(const render::FusionVolumeGeometry& a, const render::FusionVolumeGeometry& b)
{
    if (a.width != b.width || a.height != b.height || a.depth != b.depth)
        return false;
    for (int k = 0; k < 3; ++k) {
        if (!(std::abs(a.origin[k] - b.origin[k]) <= 0.01) || !(std::abs(a.spacing[k] - b.spacing[k]) <= 1e-4)
            || !(std::abs(a.rowDir[k] - b.rowDir[k]) <= 1e-4) || !(std::abs(a.colDir[k] - b.colDir[k]) <= 1e-4)
            || !(std::abs(a.sliceDir[k] - b.sliceDir[k]) <= 1e-4))
            return false;
    }
    return true;
}

// The text promises that nothing was changed, so it may only be shown before any of the loaded
// state is applied.
QString otherSeriesWarning()
{
    return QStringLiteral("Параметры сохранены для другой серии: размер или положение объёма не совпадают с "
                          "открытой серией. Ничего не изменено.");
}

// Writes the values as they are, without clamping; the ranges are enforced on reading.
QByteArray serialize(const State& state)
{
    QJsonArray points;
    for (const auto& p : state.points)
        points.append(QJsonArray{p[0], p[1], p[2]});
    QJsonArray measurements;
    for (const auto& m : state.measurements) {
        QJsonArray pts;
        for (const QPointF& q : m.points)
            pts.append(QJsonArray{q.x(), q.y()});
        measurements.append(QJsonObject{{QStringLiteral("type"), m.type},
                                        {QStringLiteral("sliceIndex"), m.sliceIndex},
                                        {QStringLiteral("points"), pts},
                                        {QStringLiteral("labelOffsetX"), m.labelOffsetX},
                                        {QStringLiteral("labelOffsetY"), m.labelOffsetY}});
    }
    const CurvedMprWindow::Params& p = state.params;
    QJsonObject root{{QStringLiteral("version"), 1},
                           {QStringLiteral("controlPoints"), points},
                           {QStringLiteral("rotationDeg"), p.rotationDeg},
                           {QStringLiteral("offsetMm"), p.offsetMm},
                           {QStringLiteral("widthMm"), p.widthMm},
                           {QStringLiteral("thicknessMm"), p.thicknessMm},
                           {QStringLiteral("smoothing"), p.smoothing},
                           {QStringLiteral("orientationChoice"), p.orientationChoice},
                           {QStringLiteral("slabMode"), p.slabMode},
                           {QStringLiteral("windowCenter"), p.windowCenter},
                           {QStringLiteral("windowWidth"), p.windowWidth},
                           {QStringLiteral("measurements"), measurements}};
    // The key is left out when no geometry is known, which parse() accepts as a state without a
    // volume.
    if (state.volume) {
        const render::FusionVolumeGeometry& g = *state.volume;
        root.insert(QStringLiteral("volume"),
                    QJsonObject{{QStringLiteral("size"), QJsonArray{g.width, g.height, g.depth}},
                                {QStringLiteral("origin"), triple(g.origin)},
                                {QStringLiteral("spacing"), triple(g.spacing)},
                                {QStringLiteral("rowDir"), triple(g.rowDir)},
                                {QStringLiteral("colDir"), triple(g.colDir)},
                                {QStringLiteral("sliceDir"), triple(g.sliceDir)}});
    }
    // QJsonObject keeps its keys sorted; the indent is Qt's four spaces.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Builds the result in a local State and copies it to out at the very end, so a failure leaves out
// untouched. current supplies only the window centre and width when the file lacks usable ones;
// the other parameters fall back to fixed defaults.
bool parse(const QByteArray& bytes, const CurvedMprWindow::Params& current, State& out, QString* warning)
{
    auto fail = [warning](const QString& text) {
        if (warning)
            *warning = text;
        return false;
    };
    if (bytes.size() > kMaxFileBytes)
        return fail(corrupt(QStringLiteral("файл больше 4 МБ")));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return fail(corrupt(error.errorString()));
    if (!doc.isObject())
        return fail(corrupt(QStringLiteral("ожидался объект JSON")));
    const QJsonObject root = doc.object();
    // A missing or wrongly typed key reads as an empty array, so it ends in the "fewer than two
    // points" message. Missing measurements are simply none.
    const QJsonArray rawPoints = root.value(QStringLiteral("controlPoints")).toArray();
    if (rawPoints.size() < 2)
        return fail(QStringLiteral("В файле меньше двух контрольных точек — загружать нечего."));
    const QJsonArray rawMeasurements = root.value(QStringLiteral("measurements")).toArray();
    // Checked before any entry is copied, so an oversized file is refused early.
    if (rawPoints.size() > kMaxEntries || rawMeasurements.size() > kMaxEntries)
        return fail(tooMany());

    State s;
    // Absent is fine, but present and unreadable is an error: ignoring it would skip the caller's
    // check for another series.
    if (root.contains(QStringLiteral("volume"))) {
        render::FusionVolumeGeometry g;
        if (!readGrid(root.value(QStringLiteral("volume")), g))
            return fail(corrupt(QStringLiteral("неверное описание объёма")));
        s.volume = g;
    }
    // An entry without exactly three elements is skipped, while a bad coordinate in a proper
    // triple becomes 0, so ["a", 1, 2] is read as (0, 1, 2). Skipping can leave too few points,
    // hence the second count after the loop.
    for (const QJsonValue& v : rawPoints) {
        const QJsonArray a = v.toArray();
        if (a.size() != 3)
            continue;
        s.points.append({number(a[0], 0.0), number(a[1], 0.0), number(a[2], 0.0)});
    }
    if (s.points.size() < 2)
        return fail(QStringLiteral("Не удалось прочитать корректные контрольные точки из файла."));

    // Loaded values are held to the controls' ranges, so the controls show what is rendered.
    CurvedMprWindow::Params& p = s.params;
    // A whole number out of range is clamped, 400 to 359, but 12.5 is not an integer and gives 0.
    p.rotationDeg = std::clamp(integer(root.value(QStringLiteral("rotationDeg")), 0), 0, 359);
    p.offsetMm = std::clamp(number(root.value(QStringLiteral("offsetMm")), 0.0), -30.0, 30.0);
    p.widthMm = std::clamp(number(root.value(QStringLiteral("widthMm")), 100.0), 20.0, 300.0);
    // These limits are the slider ends divided by their scale: 400 / 10 is 40 mm here, and 100 /
    // 100 is 1 for the smoothing.
    p.thicknessMm = std::clamp(number(root.value(QStringLiteral("thicknessMm")), 0.0), 0.0, 40.0);
    p.smoothing = std::clamp(number(root.value(QStringLiteral("smoothing")), 0.0), -1.0, 1.0);
    p.orientationChoice = integer(root.value(QStringLiteral("orientationChoice")), 0);
    // The choices are codes, not amounts, so an unknown one goes back to the default instead of
    // the nearest code.
    if (p.orientationChoice < 0 || p.orientationChoice > 2)
        p.orientationChoice = 0;
    p.slabMode = integer(root.value(QStringLiteral("slabMode")), 1);
    if (p.slabMode < 1 || p.slabMode > 3)
        p.slabMode = 1;
    p.windowCenter = number(root.value(QStringLiteral("windowCenter")), current.windowCenter);
    // Held to at least 1, so a zero or negative width from the file is not passed on.
    p.windowWidth = std::max(number(root.value(QStringLiteral("windowWidth")), current.windowWidth), 1.0);

    for (const QJsonValue& v : rawMeasurements) {
        const QJsonObject o = v.toObject();
        MprViewportWidget::SerializableMeasurement m;
        m.type = integer(o.value(QStringLiteral("type")), 0);
        m.sliceIndex = integer(o.value(QStringLiteral("sliceIndex")), 0);
        m.labelOffsetX = number(o.value(QStringLiteral("labelOffsetX")), 0.0);
        m.labelOffsetY = number(o.value(QStringLiteral("labelOffsetY")), 0.0);
        const QJsonArray pts = o.value(QStringLiteral("points")).toArray();
        // The limit applies to each measurement's own points, and exceeding it fails the whole
        // load.
        if (pts.size() > kMaxEntries)
            return fail(tooMany());
        for (const QJsonValue& q : pts) {
            const QJsonArray a = q.toArray();
            if (a.size() == 2)
                m.points.append(QPointF(number(a[0], 0.0), number(a[1], 0.0)));
        }
        s.measurements.append(m);
    }
    out = s;
    return true;
}

// QSaveFile writes to a temporary file and replaces the target on commit(), so a failed save
// leaves an existing file as it was.
bool write(const QString& path, const QByteArray& bytes, QString* warning)
{
    QSaveFile file(path);
    // Unbuffered: a buffered short write (file too large, disk full) still commits a truncated file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (warning)
            *warning = QStringLiteral("Не удалось открыть файл для записи: %1").arg(path);
        return false;
    }
    qint64 done = 0;
    // One write may take only part of the data, so the rest is offered again from where it
    // stopped. Zero counts as failure, which keeps the loop from spinning forever.
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += n;
    }
    // The order matters: commit() is not reached unless all bytes were written, so a short file
    // cannot replace a good one.
    if (done != bytes.size() || !file.commit()) {
        file.cancelWriting();
        if (warning)
            *warning = QStringLiteral("Не удалось записать файл: %1").arg(path);
        return false;
    }
    return true;
}

} // namespace curvedmprstate
