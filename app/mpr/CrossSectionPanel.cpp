#include "mpr/CrossSectionPanel.h"
#include "mpr/EllipseRoiStatistics.h"
#include "mpr/MprPlaneMeasurements.h"
#include "viewport/MeasurementController.h"

#include "render/FusionVolume.h"
#include "services/icons.h"

#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
const char* kOffsetProperty = "crossSectionOffsetMm";
}

CrossSectionPanel::CrossSectionPanel(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QLabel(QStringLiteral("Перпендикулярные срезы (±1 см, шаг 1 мм)"), this);
    header->setWordWrap(true);
    header->setStyleSheet(QStringLiteral("font-weight: bold; padding: 4px;"));
    layout->addWidget(header);

    m_toolbar = new QToolBar(this);
    m_toolbar->setIconSize(QSize(18, 18));
    m_stenosisButton = new QToolButton(m_toolbar);
    m_stenosisButton->setIcon(icons::distance());
    m_stenosisButton->setToolTip(MprViewportWidget::stenosisToolTip());
    m_stenosisButton->setPopupMode(QToolButton::InstantPopup);
    m_stenosisButton->setCheckable(true);
    auto* menu = new QMenu(m_stenosisButton);
    connect(menu->addAction(QStringLiteral("По диаметру (два отрезка)")), &QAction::triggered, this,
            [this] { setMeasurementMode(StenosisDiameter); });
    connect(menu->addAction(QStringLiteral("По площади (два контура)")), &QAction::triggered, this,
            [this] { setMeasurementMode(StenosisArea); });
    m_stenosisButton->setMenu(menu);
    m_toolbar->addWidget(m_stenosisButton);
    struct Tool {
        const char* text;
        MprMeasurementMode mode;
        QIcon icon;
    };
    const Tool tools[] = {{"Линейка", Ruler, icons::distance()},
                          {"ROI (HU)", RoiHu, icons::roiEllipse()},
                          {"Яркость (ЛКМ)", WindowLevel, icons::windowLevel()}};
    for (const Tool& t : tools) {
        QAction* a = m_toolbar->addAction(t.icon, QString::fromUtf8(t.text));
        a->setCheckable(true);
        a->setData(int(t.mode));
        a->setChecked(t.mode == Ruler);
        const MprMeasurementMode mode = t.mode;
        connect(a, &QAction::triggered, this, [this, mode] { setMeasurementMode(mode); });
    }
    layout->addWidget(m_toolbar);

    m_stenosisLabel = new QLabel(this);
    m_stenosisLabel->setWordWrap(true);
    m_stenosisLabel->setStyleSheet(
        QStringLiteral("color: #ff9600; font-weight: bold; padding: 4px 6px; background: rgba(255,150,0,30);"));
    // The label shows with its tool and keeps one height, so the sections never move under a
    // line being drawn (a label that appeared mid-drag pushed them down).
    QFont bold = m_stenosisLabel->font();
    bold.setBold(true);
    m_stenosisLabel->setFixedHeight(3 * QFontMetrics(bold).lineSpacing() + 10);
    m_stenosisLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_stenosisLabel->hide();
    layout->addWidget(m_stenosisLabel);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget(m_scroll);
    // One sheet for every entry: a sheet per widget would restyle each entry as it is made. The
    // centre entry (offset 0) is framed in yellow, the others in grey, each with its caption; the
    // image's own widgets stay unframed (a frame there boxed its empty corner label).
    m_list->setStyleSheet(QStringLiteral(
        "*[crossSectionEntry=\"centre\"], *[crossSectionEntry=\"centre\"] QLabel[crossSectionCaption=\"true\"]"
        " { border: 2px solid #ffd200; border-radius: 4px; }"
        "*[crossSectionEntry=\"other\"], *[crossSectionEntry=\"other\"] QLabel[crossSectionCaption=\"true\"]"
        " { border: 1px solid #555555; border-radius: 4px; }"
        "QLabel[crossSectionCaption=\"true\"] { font-size: 11px; }"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(4, 4, 4, 4);
    m_listLayout->setSpacing(6);
    m_scroll->setWidget(m_list);
    layout->addWidget(m_scroll, 1);
}

CrossSectionPanel::~CrossSectionPanel() = default;

void CrossSectionPanel::createEntries(int count)
{
    for (int made = 0; made < count && m_entries.size() <= 20; ++made) {
        const int i = int(m_entries.size());
        Entry e;
        e.offsetMm = i - 10;
        e.frame = new QWidget(m_list);
        auto* frameLayout = new QVBoxLayout(e.frame);
        frameLayout->setContentsMargins(2, 2, 2, 2);
        frameLayout->setSpacing(2);
        e.caption = new QLabel(e.frame);
        e.caption->setAlignment(Qt::AlignCenter);
        e.caption->setProperty("crossSectionCaption", true);
        e.caption->setProperty(kOffsetProperty, e.offsetMm);
        e.caption->installEventFilter(this);
        e.viewport = new MprViewportWidget(Axial, QString(), e.frame);
        e.viewport->setFixedSize(180, 180);
        e.viewport->sliceBar()->hide(); // one plane per entry: nothing to page through
        e.viewport->setMeasurementMode(m_mode);
        e.viewport->hideStenosisLabels = true;
        frameLayout->addWidget(e.caption);
        frameLayout->addWidget(e.viewport);

        const double offset = e.offsetMm;
        connect(e.viewport, &MprViewportWidget::stenosisResultChanged, this, [this](const QString& text) {
            m_stenosisLabel->setText(text);
            m_stenosisLabel->show();
        });
        // One pair across the strip: the whole vessel measured in one section waits for its lumen
        // in any section (a distal reference, NASCET).
        e.viewport->measurements().engine().stenosis().setWholeVessel(m_wholeVessel);
        connect(e.viewport, &MprViewportWidget::stenosisWholeVesselChanged, this, [this, viewport = e.viewport] {
            m_wholeVessel = viewport->measurements().engine().stenosis().wholeVessel();
            for (const Entry& other : std::as_const(m_entries))
                if (other.viewport != viewport)
                    other.viewport->measurements().engine().stenosis().setWholeVessel(m_wholeVessel);
        });
        // Scroll the way the wheel turns, like any list; the images themselves do not page.
        connect(e.viewport, &MprViewportWidget::wheelStepped, this, [this](int direction) {
            QScrollBar* bar = m_scroll->verticalScrollBar();
            bar->setValue(bar->value() + direction * bar->singleStep() * 3);
        });
        connect(e.viewport, &MprViewportWidget::windowLevelDragged, this, &CrossSectionPanel::onWindowLevelDragged);
        // The panel's tools never place a crosshair, so an entry is picked by a double click that
        // ends no polygon (or a click on its caption).
        connect(e.viewport, &MprViewportWidget::positionClicked, this, [this, offset] { emit sliceActivated(offset); });
        connect(e.viewport, &MprViewportWidget::doubleClicked, this, [this, offset] { emit sliceActivated(offset); });
        e.frame->setProperty("crossSectionEntry", std::abs(offset) < 1e-6 ? "centre" : "other");
        m_listLayout->insertWidget(i, e.frame);
        m_entries.append(e);
    }
    if (m_entries.size() == 21 && !m_stretchAdded) {
        m_listLayout->addStretch();
        m_stretchAdded = true;
    }
}

bool CrossSectionPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const QVariant offset = watched->property(kOffsetProperty);
        if (offset.isValid()) {
            emit sliceActivated(offset.toDouble());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CrossSectionPanel::blankAll()
{
    for (const Entry& e : std::as_const(m_entries)) {
        e.viewport->setImage(QImage());
        e.caption->setText(QStringLiteral("—"));
    }
}

void CrossSectionPanel::rebuild(const render::FusionVolume& volume, const analysis::CurvedMprResult& result,
                                double arcPositionMm, double fieldOfViewMm, double windowCenter, double windowWidth)
{
    if (!volume.isValid() || result.image.isNull()) {
        blankAll();
        return;
    }
    m_volume = &volume;
    m_result = result;
    m_arcPositionMm = arcPositionMm;
    m_fieldOfViewMm = fieldOfViewMm;
    m_windowCenter = windowCenter;
    m_windowWidth = std::max(windowWidth, 1.0);
    for (int i = 0; i < m_entries.size(); ++i)
        renderEntry(i);
    if (m_entries.size() < 21)
        fillLater();
    else
        QTimer::singleShot(0, this, [this] { scrollToCenterEntry(); });
}

void CrossSectionPanel::fillLater()
{
    if (m_filling)
        return;
    m_filling = true;
    // Each entry is a whole plane viewport: made a couple per turn of the event loop, so the first
    // strip never holds the GUI thread for long (a timer, so that the loop's own timers run between
    // turns too). They show the newest position as they come.
    QTimer::singleShot(1, this, [this] {
        m_filling = false;
        const int first = int(m_entries.size());
        createEntries(2);
        for (int i = first; i < m_entries.size(); ++i)
            renderEntry(i);
        if (m_entries.size() < 21)
            fillLater();
        else
            QTimer::singleShot(0, this, [this] { scrollToCenterEntry(); });
    });
}

void CrossSectionPanel::renderEntry(int index)
{
    const Entry& e = m_entries[index];
    const double s = std::clamp(m_arcPositionMm + e.offsetMm, 0.0, std::max(m_result.curveLengthMm, 0.0));
    std::array<double, 3> point{}, axis1{}, axis2{};
    analysis::CrossSectionResult cut;
    if (m_volume && analysis::CurvedMprRenderer::interpolateFrameAtLength(m_result, s, point, axis1, axis2))
        cut = analysis::CurvedMprRenderer::renderCrossSection(*m_volume, point, axis1, axis2, m_fieldOfViewMm,
                                                             m_windowCenter, m_windowWidth);
    if (cut.image.isNull()) {
        e.viewport->setImage(QImage());
        e.caption->setText(QStringLiteral("—"));
        return;
    }
    e.viewport->setImage(cut.image);
    e.viewport->setSliceRange(1);
    e.viewport->setCurrentSliceIndex(0);
    e.viewport->setPixelSpacingMm(cut.pixelSpacingMm);
    QPointer<MprViewportWidget> guard(e.viewport);
    QTimer::singleShot(0, this, [guard] {
        if (guard)
            guard->resetZoomToFit();
    });
    const QList<float> values = cut.values;
    const int w = cut.imageWidth, h = cut.imageHeight;
    e.viewport->setRoiStatsProvider(
        [values, w, h](int, QRectF rect, int) { return roiStatisticsText(values, w, h, rect); });
    e.caption->setText(QStringLiteral("%1%2 мм")
                           .arg(e.offsetMm > 1e-6 ? QStringLiteral("+") : QString())
                           .arg(e.offsetMm, 0, 'f', 0));
}

void CrossSectionPanel::refreshImages()
{
    if (!m_volume)
        return;
    for (const Entry& e : std::as_const(m_entries)) {
        const double s = std::clamp(m_arcPositionMm + e.offsetMm, 0.0, std::max(m_result.curveLengthMm, 0.0));
        std::array<double, 3> point{}, axis1{}, axis2{};
        if (!analysis::CurvedMprRenderer::interpolateFrameAtLength(m_result, s, point, axis1, axis2))
            continue;
        const analysis::CrossSectionResult cut = analysis::CurvedMprRenderer::renderCrossSection(
            *m_volume, point, axis1, axis2, m_fieldOfViewMm, m_windowCenter, m_windowWidth);
        if (!cut.image.isNull())
            e.viewport->setImage(cut.image);
    }
}

void CrossSectionPanel::onWindowLevelDragged(double deltaCenter, double deltaWidth)
{
    if (!m_volume)
        return;
    m_windowCenter += deltaCenter;
    m_windowWidth = std::max(m_windowWidth + deltaWidth, 1.0);
    refreshImages();
}

void CrossSectionPanel::scrollToCenterEntry()
{
    for (const Entry& e : std::as_const(m_entries)) {
        if (std::abs(e.offsetMm) < 1e-6) {
            const int y = e.frame->y() + e.frame->height() / 2 - m_scroll->viewport()->height() / 2;
            m_scroll->verticalScrollBar()->setValue(std::max(0, y));
            return;
        }
    }
}

void CrossSectionPanel::clear()
{
    blankAll();
}

void CrossSectionPanel::setMeasurementMode(MprMeasurementMode mode)
{
    m_mode = mode;
    m_wholeVessel.reset(); // every entry starts its pair again with the new tool
    for (const Entry& e : std::as_const(m_entries))
        e.viewport->setMeasurementMode(mode);
    const bool stenosis = mode == StenosisDiameter || mode == StenosisArea;
    if (!stenosis) {
        m_stenosisLabel->hide();
    } else {
        m_stenosisLabel->setText(
            QStringLiteral("Сначала весь сосуд, затем остаточный просвет — можно в другом срезе (NASCET)."));
        m_stenosisLabel->show();
    }
    for (QAction* a : m_toolbar->actions()) {
        if (a->isCheckable())
            a->setChecked(a->data().toInt() == int(mode));
    }
    m_stenosisButton->setChecked(stenosis);
}

QString CrossSectionPanel::roiStatisticsText(const QList<float>& values, int width, int height, const QRectF& rect)
{
    const mprroi::EllipseStatistics st = mprroi::ellipseStatistics(values, width, height, rect);
    if (st.count == 0)
        return QStringLiteral("HU недоступно");
    return QStringLiteral("Mean: %1  StdDev: %2\nMin: %3  Max: %4")
        .arg(st.mean, 0, 'f', 1)
        .arg(st.sd, 0, 'f', 1)
        .arg(st.min, 0, 'f', 0)
        .arg(st.max, 0, 'f', 0);
}
