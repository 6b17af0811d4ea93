#include "render/TransferFunctionPreset.h"

#include "render/TransferFunctionCurve.h"

namespace render {

QVector3D TransferFunctionPreset::colorAt(double value) const
{
    const int n = int(stops.size());
    if (n == 0)
        return QVector3D(1.0f, 1.0f, 1.0f);
    const transfer::Position pos = transfer::locate(n, [this](int i) { return stops[i].value; }, value);
    const QColor& a = stops[pos.index].color;
    if (pos.next < 0)
        return QVector3D(a.redF(), a.greenF(), a.blueF());
    const QColor& b = stops[pos.next].color;
    return QVector3D(float(transfer::lerp(a.redF(), b.redF(), pos.t)),
        float(transfer::lerp(a.greenF(), b.greenF(), pos.t)), float(transfer::lerp(a.blueF(), b.blueF(), pos.t)));
}

double presetOpacityAt(const TransferFunctionPreset& preset, double value)
{
    const int n = int(preset.stops.size());
    if (n == 0)
        return 0.0;
    const transfer::Position pos = transfer::locate(n, [&preset](int i) { return preset.stops[i].value; }, value);
    const double a = preset.stops[pos.index].opacity;
    if (pos.next < 0)
        return a;
    return transfer::lerp(a, preset.stops[pos.next].opacity, pos.t);
}

namespace {

struct StopRow {
    double value;
    int r, g, b;
    double opacity;
};

TransferFunctionPreset makePreset(const char* name, bool masksOutsideAir, std::initializer_list<StopRow> rows)
{
    TransferFunctionPreset p;
    p.name = QString::fromUtf8(name);
    p.masksOutsideAir = masksOutsideAir;
    for (const StopRow& r : rows)
        p.stops.append(TransferFunctionStop{r.value, QColor(r.r, r.g, r.b), r.opacity});
    return p;
}

QList<TransferFunctionPreset> buildPresets()
{
    QList<TransferFunctionPreset> list;
    list << makePreset("Кости", false,
        {{-200, 233, 189, 152, 0}, {150, 233, 189, 152, 0}, {226, 230, 190, 140, 0.18},
            {500, 235, 198, 148, 0.55}, {900, 240, 206, 155, 0.85}, {1300, 245, 214, 165, 0.97}});
    list << makePreset("Сосуды (контраст)", false,
        {{100, 150, 25, 25, 0}, {150, 175, 30, 27, 0.1}, {200, 205, 38, 32, 0.45}, {300, 230, 60, 40, 0.8},
            {500, 255, 140, 100, 0.95}});
    list << makePreset("Кожа", false,
        {{-300, 200, 150, 120, 0}, {-120, 210, 160, 130, 0.08}, {-50, 224, 172, 142, 0.3},
            {30, 233, 189, 152, 0.55}, {150, 220, 175, 145, 0.35}});
    list << makePreset("Воздух/лёгкие", true,
        {{-1000, 150, 195, 245, 0}, {-920, 150, 195, 245, 0}, {-800, 165, 205, 245, 0.05},
            {-650, 185, 213, 245, 0.45}, {-500, 200, 215, 240, 0.05}, {-350, 205, 215, 230, 0}});
    list << makePreset("Мягкие ткани", false,
        {{-150, 180, 90, 90, 0}, {-50, 190, 100, 95, 0.05}, {20, 205, 120, 110, 0.25},
            {80, 215, 140, 125, 0.45}, {150, 225, 160, 140, 0.55}, {250, 230, 175, 150, 0.35}});
    list << makePreset("Мышцы", false,
        {{0, 140, 60, 55, 0}, {35, 150, 65, 60, 0.15}, {55, 165, 75, 68, 0.45}, {80, 178, 85, 75, 0.65},
            {120, 190, 100, 88, 0.5}});
    list << makePreset("Металл (импланты)", false,
        {{1300, 185, 185, 195, 0}, {1500, 205, 205, 215, 0.35}, {2000, 225, 225, 235, 0.75},
            {3000, 245, 245, 252, 0.97}});
    list << makePreset("Кальцинаты", false,
        {{130, 255, 220, 90, 0}, {200, 255, 225, 100, 0.2}, {400, 255, 230, 115, 0.55},
            {700, 255, 235, 135, 0.88}});
    list << makePreset("Эндоскопия (внутренняя поверхность просвета)", false,
        {{-1000, 210, 130, 120, 0}, {-650, 210, 130, 120, 0}, {-560, 220, 140, 128, 0.35},
            {-480, 228, 148, 134, 0.8}, {-380, 232, 152, 138, 0.97}, {3000, 232, 152, 138, 0.99}});
    list << makePreset("Обзор просвета (снаружи)", false,
        {{-1000, 150, 150, 155, 0}, {-650, 150, 150, 155, 0}, {-560, 170, 170, 175, 0.3},
            {-420, 195, 195, 200, 0.75}, {-350, 210, 210, 215, 0.92}, {3000, 215, 215, 220, 0.96}});
    return list;
}

} // namespace

const QList<TransferFunctionPreset>& vrtPresets()
{
    // Function-local static: initialised once, thread-safe, alive until exit.
    static const QList<TransferFunctionPreset> presets = buildPresets();
    return presets;
}

} // namespace render
