#include "viewport/FusionControls.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

QList<QPair<render::FusionColormap, QString>> fusionColormapChoices()
{
    using render::FusionColormap;
    return {{FusionColormap::HotIron, QStringLiteral("Горячее железо")},
            {FusionColormap::Rainbow, QStringLiteral("Радуга")},
            {FusionColormap::PetNih, QStringLiteral("ПЭТ (NIH)")},
            {FusionColormap::Hot, QStringLiteral("Тепловая")},
            {FusionColormap::Jet, QStringLiteral("Jet")},
            {FusionColormap::Gray, QStringLiteral("Оттенки серого")}};
}

FusionControls::FusionControls(QWidget* view, QWidget* watchedViewport)
    : QFrame(view), viewport(watchedViewport)
{
    setObjectName(QStringLiteral("fusionControls"));
    setAutoFillBackground(true);
    setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(6);
    row->addWidget(new QLabel(QStringLiteral("Шкала:"), this));
    ramps = new QComboBox(this);
    for (const auto& choice : fusionColormapChoices())
        ramps->addItem(choice.second, int(choice.first));
    row->addWidget(ramps);
    row->addWidget(new QLabel(QStringLiteral("Непрозрачность:"), this));
    opacity = new QSlider(Qt::Horizontal, this);
    opacity->setRange(0, 100);
    opacity->setFixedWidth(110);
    row->addWidget(opacity);
    opacityText = new QLabel(this);
    opacityText->setMinimumWidth(opacityText->fontMetrics().horizontalAdvance(QStringLiteral("100 %")));
    row->addWidget(opacityText);

    connect(ramps, qOverload<int>(&QComboBox::activated), this,
            [this](int index) { emit colormapChosen(render::FusionColormap(ramps->itemData(index).toInt())); });
    connect(opacity, &QSlider::valueChanged, this, [this](int value) {
        opacityText->setText(QStringLiteral("%1 %").arg(value));
        emit opacityChosen(value / 100.0);
    });
    viewport->installEventFilter(this);
    hide();
}

void FusionControls::showFor(render::FusionColormap map, double value)
{
    {
        const QSignalBlocker rampsQuiet(ramps);
        const QSignalBlocker opacityQuiet(opacity);
        const int index = ramps->findData(int(map));
        ramps->setCurrentIndex(index < 0 ? 0 : index);
        opacity->setValue(int(std::lround(value * 100.0)));
        opacityText->setText(QStringLiteral("%1 %").arg(opacity->value()));
    }
    adjustSize();
    place();
    show();
    raise();
}

bool FusionControls::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        place();
    return QFrame::eventFilter(watched, event);
}

void FusionControls::place()
{
    // Bottom middle, clear of the corner texts and of the orientation letter at the edge.
    const QRect area = viewport->geometry();
    move(area.left() + std::max(0, (area.width() - width()) / 2),
         area.top() + std::max(0, area.height() - height() - 28));
}
