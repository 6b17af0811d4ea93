/*
 * Lays a density range over a transfer function and turns custom presets into the string list kept
 * in the settings and back. Saving reads the whole list, puts one encoded entry in by name and
 * writes the list back; loading decodes the same list and leaves out entries it can't use. The
 * conversions work only on their arguments, and only the load and save functions at the end touch
 * the settings.
 */
#include "vrt3d/Vrt3DPresetStore.h"

#include "db/SettingsStore.h"

#include <QSettings>
#include <QtNumeric>

#include <algorithm>
#include <cmath>

using render::TransferFunctionPreset;
using render::TransferFunctionStop;

namespace vrt3dpresets {

namespace {

const QString kKey = QStringLiteral("vrt/customPresets");

// Full alpha on purpose: opacity travels in the stop's own field, not in its colour.
QColor colourOf(const QVector3D& c)
{
    QColor colour;
    colour.setRgbF(std::clamp(c.x(), 0.0f, 1.0f), std::clamp(c.y(), 0.0f, 1.0f), std::clamp(c.z(), 0.0f, 1.0f), 1.0f);
    return colour;
}

// Plain garbage such as "12x" gives 0.0, while "-Infinity" gives NaN, so the finite check in
// decodeCustomPresets can tell the two apart.
double numberOr0(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (ok)
        return v;
    // Spelled-out infinities and not-a-numbers are not zeros: the caller drops them.
    const QString t = text.trimmed().toLower();
    return t.contains(QLatin1String("inf")) || t.contains(QLatin1String("nan")) ? qQNaN() : 0.0;
}

QString nameOf(const QString& entry)
{
    const int bar = entry.indexOf(QLatin1Char('|'));
    return bar < 0 ? entry : entry.left(bar);
}

} // namespace

TransferFunctionPreset makeEffectivePreset(const TransferFunctionPreset& preset, const render::DensityClipRange& clip)
{
    // An empty or reversed range counts as no clip, so equal bounds show the whole preset and not
    // an empty picture.
    if (!clip.enabled || clip.minHu >= clip.maxHu)
        return preset;
    TransferFunctionPreset out;
    out.name = preset.name;
    out.masksOutsideAir = preset.masksOutsideAir;
    const double mid = (clip.minHu + clip.maxHu) / 2.0;
    // The middle caps both ramps so that they can't cross. For 80 … 500 the inner points are 100
    // and 480; for 100 … 120 both fall on 110.
    const double lo = std::min(mid, clip.minHu + 20.0);
    const double hi = std::max(mid, clip.maxHu - 20.0);
    out.stops.append({clip.minHu, colourOf(preset.colorAt(clip.minHu)), 0.0});
    out.stops.append({lo, colourOf(preset.colorAt(lo)), render::presetOpacityAt(preset, lo)});
    // Strict comparisons: a preset stop lying exactly on lo or hi is already covered by the
    // sampled stops added around this loop.
    for (const TransferFunctionStop& s : preset.stops)
        if (s.value > lo && s.value < hi)
            out.stops.append(s);
    out.stops.append({hi, colourOf(preset.colorAt(hi)), render::presetOpacityAt(preset, hi)});
    out.stops.append({clip.maxHu, colourOf(preset.colorAt(clip.maxHu)), 0.0});
    return out;
}

// QString::number ignores the locale, so a decimal comma never collides with the field separator.
// With 'g' it keeps six significant digits: 1234.5678 is stored as 1234.57.
QString encodeCustomPreset(const TransferFunctionPreset& preset)
{
    QStringList stops;
    for (const TransferFunctionStop& s : preset.stops)
        stops << QStringLiteral("%1,%2,%3,%4,%5")
                     .arg(QString::number(s.value, 'g'))
                     .arg(s.color.red())
                     .arg(s.color.green())
                     .arg(s.color.blue())
                     .arg(QString::number(s.opacity, 'g'));
    return preset.name + QLatin1Char('|') + stops.join(QLatin1Char(';'));
}

QList<TransferFunctionPreset> decodeCustomPresets(const QStringList& entries)
{
    QList<TransferFunctionPreset> presets;
    for (const QString& entry : entries) {
        const int bar = entry.indexOf(QLatin1Char('|'));
        if (bar < 0)
            continue;
        TransferFunctionPreset p;
        p.name = entry.left(bar);
        const QStringList parts = entry.mid(bar + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString& part : parts) {
            const QStringList f = part.split(QLatin1Char(','));
            if (f.size() != 5)
                continue;
            const double value = numberOr0(f[0]);
            const double opacity = numberOr0(f[4]);
            if (!std::isfinite(value) || !std::isfinite(opacity))
                continue;
            auto channel = [](const QString& t) { return int(std::clamp(numberOr0(t), 0.0, 255.0)); };
            p.stops.append({value, QColor(channel(f[1]), channel(f[2]), channel(f[3]), 255),
                            std::clamp(opacity, 0.0, 1.0)});
        }
        // Stability matters for two stops at one density, which form a sharp step: swapping them
        // would turn the step round.
        std::stable_sort(p.stops.begin(), p.stops.end(),
                         [](const TransferFunctionStop& a, const TransferFunctionStop& b) { return a.value < b.value; });
        // Counted after the filtering above, so a preset with three stops of which two were
        // dropped goes as well.
        if (p.name.isEmpty() || p.stops.size() < 2)
            continue;
        presets.append(p);
    }
    return presets;
}

QStringList withCustomPreset(QStringList entries, const TransferFunctionPreset& given, bool* appended)
{
    // "|" ends the name in the stored form; a name carrying one would never read back whole.
    TransferFunctionPreset preset = given;
    preset.name.remove(QLatin1Char('|'));
    const QString entry = encodeCustomPreset(preset);
    // The first entry with the name is replaced where it stands, which keeps the order of the
    // list. An entry without "|" is compared by its whole text.
    for (QString& e : entries) {
        if (nameOf(e) == preset.name) {
            e = entry;
            if (appended)
                *appended = false;
            return entries;
        }
    }
    entries.append(entry);
    if (appended)
        *appended = true;
    return entries;
}

QList<TransferFunctionPreset> loadCustomPresets()
{
    return decodeCustomPresets(db::SettingsStore::current().value(kKey).toStringList());
}

bool saveCustomPreset(const TransferFunctionPreset& preset)
{
    // One settings object serves both the read and the write, so the new list is built from what
    // that object holds.
    const auto settings = db::SettingsStore::current().open();
    bool appended = false;
    settings->setValue(kKey, withCustomPreset(settings->value(kKey).toStringList(), preset, &appended));
    return appended;
}

} // namespace vrt3dpresets
