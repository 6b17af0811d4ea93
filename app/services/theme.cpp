/*
 * Holds the application's look: style, palette, style sheet, and the scales and dark preference
 * kept in the settings store. applyInterfaceScaleEnvironment has to run before the application
 * object is created, since Qt reads the scale factor then; apply needs that object and can be
 * called again after a change. The setters only store values. Scales are read back through a range
 * check, so the sizes worked out from them stay bounded.
 */
#include "theme.h"

#include "db/SettingsStore.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QSettings>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTranslator>
#include <cmath>

namespace theme {

namespace {

const char kDarkKey[] = "theme/dark";
const char kInterfaceKey[] = "ui/interfaceScale";
const char kFontKey[] = "ui/fontScale";
const char kIconKey[] = "ui/iconScale";

// Halves away from zero, as every rounded scale of the theme.
int roundAway(double v)
{
    return int(std::round(v));
}

// Both ends count as valid; NaN fails the comparisons and is refused.
bool inScaleRange(double v)
{
    return v >= 0.5 && v <= 3.0;
}

// A stored scale outside 0.5..3, or no number at all, reads as 1.
double readScale(const db::SettingsStore& s, const char* key)
{
    // Text that is no number converts to 0, which is below the range and so ends as 1.
    const double v = s.value(QLatin1String(key), 1.0).toDouble();
    return inScaleRange(v) ? v : 1.0;
}

class MenuIconStyle : public QProxyStyle {
public:
    MenuIconStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // Only menus get the scaled size, 28 pixels at scale 1 and 42 at 1.5. A null widget fails
        // the cast and takes the normal metric. The scale is read from the store on each such
        // query.
        if (metric == QStyle::PM_SmallIconSize && qobject_cast<const QMenu*>(widget))
            return roundAway(iconScale() * 28);
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    // Fusion outlines a check box in a shade of the window colour, which all but vanishes on the
    // dark theme's base; a light frame shows where the box is, checked or not. Item views draw
    // their check boxes through this element too.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        // The base style paints first, so that the frame lies on top of its box.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // Tells the themes apart by the base colour: the dark one, (30, 30, 32), has lightness 31,
        // the light one 255.
        if (element != PE_IndicatorCheckBox || !option || !painter || option->palette.base().color().lightness() >= 100)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        // Moves the one-pixel line onto pixel centres, where antialiasing keeps it sharp; the
        // rectangle is a pixel smaller each way so that the line stays inside the box.
        painter->translate(0.5, 0.5);
        const bool enabled = option->state & State_Enabled;
        painter->setPen(QPen(enabled ? QColor(170, 170, 176) : QColor(105, 105, 110), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

QPalette buildPalette(bool dark)
{
    struct Entry {
        QPalette::ColorRole role;
        QColor darkColour;
        QColor lightColour;
    };
    const Entry entries[] = {
        {QPalette::Window, {45, 45, 48}, {240, 240, 242}},
        {QPalette::WindowText, {220, 220, 220}, {20, 20, 20}},
        {QPalette::Base, {30, 30, 32}, {255, 255, 255}},
        {QPalette::AlternateBase, {45, 45, 48}, {245, 245, 247}},
        {QPalette::ToolTipBase, {45, 45, 48}, {255, 255, 225}},
        {QPalette::ToolTipText, {220, 220, 220}, {20, 20, 20}},
        {QPalette::Text, {220, 220, 220}, {20, 20, 20}},
        {QPalette::Button, {58, 58, 62}, {230, 230, 232}},
        {QPalette::ButtonText, {220, 220, 220}, {20, 20, 20}},
        {QPalette::BrightText, Qt::red, Qt::red},
        {QPalette::Link, {90, 160, 220}, {30, 100, 180}},
        {QPalette::Highlight, {51, 119, 187}, {51, 119, 187}},
        {QPalette::HighlightedText, Qt::white, Qt::white},
        {QPalette::PlaceholderText, {140, 140, 140}, {130, 130, 130}},
    };
    QPalette palette;
    for (const Entry& e : entries)
        palette.setBrush(e.role, dark ? e.darkColour : e.lightColour);
    // These follow the loop because it sets a role for all colour groups, the disabled one
    // included, and would overwrite them.
    const QColor disabled = dark ? QColor(120, 120, 120) : QColor(160, 160, 160);
    palette.setBrush(QPalette::Disabled, QPalette::Text, disabled);
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, disabled);
    return palette;
}

// The %1 is the menu font size that apply fills in. A checked item's 4px border and 8px padding
// add up to the normal 12px, so its text does not shift. Order matters where several states hold:
// selected comes after checked to win the background, and disabled comes last to win the text
// colour.
const char kSharedSheet[] =
    "QToolButton { padding: 4px 8px; border-radius: 3px; border: none; background: transparent; }"
    "QToolButton::menu-button { border: none; background: transparent; width: 14px; }"
    "QToolButton::menu-indicator { subcontrol-position: right center; subcontrol-origin: padding; }"
    "QMenu { font-size: %1px; }"
    "QMenu::item { padding: 5px 34px 5px 12px; }"
    "QMenu::item:checked { background-color: rgba(76, 175, 106, 70); border-left: 4px solid #4caf6a; padding-left: 8px; }"
    "QMenu::item:selected { background-color: #3f6fb0; color: #ffffff; }"
    // An item rule takes the palette's disabled colour away: entries that cannot start must look so.
    "QMenu::item:disabled { color: #858585; }";

// Appended after the size has been filled in, so a percent sign here is not taken as a
// placeholder. In both theme sheets checked follows hover, so a checked button keeps its blue
// under the mouse.
const char kDarkSheet[] =
    "QToolBar { background: #2d2d30; border: none; spacing: 4px; padding: 3px; }"
    "QToolButton:hover { background: #45454a; }"
    "QToolButton:checked { background: #3377bb; color: white; }"
    "QToolButton::menu-button:hover { background: #45454a; }"
    "QHeaderView::section { background: #3a3a3e; padding: 4px; border: none;  border-bottom: 1px solid #222; }"
    "QTableWidget { gridline-color: #3a3a3e; selection-background-color: #3377bb; }"
    "QStatusBar { background: #2d2d30; }"
    "QListWidget { background: #1e1e20; border: none; }"
    "QListWidget::item:selected { background: #3377bb; border-radius: 4px; }";

const char kLightSheet[] =
    "QToolBar { background: #e4e4e7; border: none; spacing: 4px; padding: 3px; }"
    "QToolButton:hover { background: #d0d0d4; }"
    "QToolButton:checked { background: #3377bb; color: white; }"
    "QToolButton::menu-button:hover { background: #d0d0d4; }"
    "QHeaderView::section { background: #e8e8ea; padding: 4px; border: none;  border-bottom: 1px solid #ccc; color: #222; }"
    "QTableWidget { gridline-color: #ddd; selection-background-color: #3377bb; }"
    "QStatusBar { background: #e4e4e7; }"
    "QListWidget { background: #ffffff; border: none; }"
    "QListWidget::item:selected { background: #3377bb; border-radius: 4px; color: white; }";

} // namespace

void applyInterfaceScaleEnvironment()
{
    // The application object and main's context do not exist yet: the program's own store.
    const double v = db::SettingsStore::current().value(QLatin1String(kInterfaceKey), 1.0).toDouble();
    // Within 0.01 of 1 the variable is left unset, and Qt keeps its own default.
    if (!inScaleRange(v) || std::abs(v - 1.0) <= 0.01)
        return;
    // What the user put into the environment wins.
    if (!qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        return;
    qputenv("QT_SCALE_FACTOR", QByteArray::number(v, 'f', 2));
}

void apply(QApplication& app, bool dark)
{
    // Scales start again from the font of the first call, so they never compound.
    static const QFont baseFont = QApplication::font();
    const double scale = fontScale();
    QFont font = baseFont;
    // A font sized in pixels reports a point size of -1, so its pixel size is scaled instead. With
    // a 10 point base, scale 1.5 gives 15, and a later 1.2 gives 12, not 18.
    if (baseFont.pointSizeF() > 0)
        font.setPointSizeF(baseFont.pointSizeF() * scale);
    else if (baseFont.pixelSize() > 0)
        font.setPixelSize(roundAway(baseFont.pixelSize() * scale));
    QApplication::setFont(font);

    // The application takes ownership of the style and deletes the one set before.
    app.setStyle(new MenuIconStyle);
    QApplication::setPalette(buildPalette(dark));
    // The menu font has a fixed pixel size in the sheet and would not follow the application font,
    // so it is scaled here: 13 at scale 1, 19.5 rounded to 20 at 1.5.
    app.setStyleSheet(QString::fromLatin1(kSharedSheet).arg(roundAway(scale * 13))
                      + QLatin1String(dark ? kDarkSheet : kLightSheet));
}

bool isDarkPreferred()
{
    // Dark is the default while nothing is stored.
    return db::SettingsStore::current().value(QLatin1String(kDarkKey), true).toBool();
}

void setDarkPreferred(bool dark)
{
    db::SettingsStore::current().setValue(QLatin1String(kDarkKey), dark);
}

double interfaceScale()
{
    return readScale(db::SettingsStore::current(), kInterfaceKey);
}

double fontScale()
{
    return readScale(db::SettingsStore::current(), kFontKey);
}

double iconScale()
{
    return readScale(db::SettingsStore::current(), kIconKey);
}

// Stores the values unchecked; one outside 0.5 to 3 is read back as 1. The font scale shows after
// the next apply, the interface scale after the next start of the program.
void setScales(double interface, double font, double icon)
{
    const auto s = db::SettingsStore::current().open();
    s->setValue(QLatin1String(kInterfaceKey), interface);
    s->setValue(QLatin1String(kFontKey), font);
    s->setValue(QLatin1String(kIconKey), icon);
}

int toolbarIconSize()
{
    // From 20 to 120 pixels, as the scale is held to 0.5 to 3.
    return roundAway(iconScale() * 40);
}

bool useRussianQtTexts()
{
    // Needs the application object, which owns the translator from here on. It has to outlive this
    // call, because Qt looks texts up in it as long as it is installed.
    auto* texts = new QTranslator(qApp);
    if (!texts->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete texts;
        return false;
    }
    return QCoreApplication::installTranslator(texts);
}

} // namespace theme
