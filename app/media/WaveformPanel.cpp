#include "media/WaveformPanel.h"

#include "media/WaveformView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

QString groupName(const dicom::WaveformGroup& g, int index)
{
    QLocale ru(QLocale::Russian, QLocale::Russia);
    ru.setNumberOptions(QLocale::OmitGroupSeparator);
    const QString name = g.label.isEmpty() ? QStringLiteral("Группа %1").arg(index + 1) : g.label;
    return QStringLiteral("%1 (%2 кан., %3 Гц, %4 с)")
        .arg(name)
        .arg(g.channels.size())
        .arg(ru.toString(g.samplingFrequency, 'g', 6), ru.toString(g.durationSeconds(), 'f', 1));
}

} // namespace

WaveformPanel::WaveformPanel(QWidget* parent)
    : QWidget(parent)
    , m_groups(new QComboBox(this))
    , m_speed(new QComboBox(this))
    , m_gain(new QComboBox(this))
    , m_scroll(new QScrollArea(this))
    , m_view(new WaveformView)
    , m_caliper(new QLabel(this))
    , m_annotations(new QListWidget(this))
{
    for (double s : {12.5, 25.0, 50.0, 100.0})
        m_speed->addItem(QStringLiteral("%1 мм/с").arg(QLocale(QLocale::Russian).toString(s)), s);
    for (double g : {2.5, 5.0, 10.0, 20.0, 40.0})
        m_gain->addItem(QStringLiteral("%1 мм/мВ").arg(QLocale(QLocale::Russian).toString(g)), g);
    m_speed->setCurrentIndex(1);
    m_gain->setCurrentIndex(2);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 4, 4, 4);
    bar->addWidget(new QLabel(QStringLiteral("Группа:"), this));
    bar->addWidget(m_groups);
    bar->addSpacing(12);
    bar->addWidget(new QLabel(QStringLiteral("Скорость:"), this));
    bar->addWidget(m_speed);
    bar->addWidget(new QLabel(QStringLiteral("Усиление:"), this));
    bar->addWidget(m_gain);
    bar->addStretch(1);
    m_caliper->setText(QStringLiteral("Потяните мышью по кривой, чтобы измерить интервал и амплитуду."));
    m_scroll->setWidget(m_view);
    m_scroll->setWidgetResizable(false);
    m_scroll->setBackgroundRole(QPalette::Base);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_scroll);
    splitter->addWidget(m_annotations);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setSizes({600, 90});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_caliper);

    connect(m_groups, qOverload<int>(&QComboBox::currentIndexChanged), this, &WaveformPanel::showGroup);
    connect(m_speed, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { m_view->setSpeed(m_speed->currentData().toDouble()); });
    connect(m_gain, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { m_view->setGain(m_gain->currentData().toDouble()); });
    connect(m_view, &WaveformView::caliperChanged, this, [this](const QString& text) {
        m_caliper->setText(text.isEmpty() ? QStringLiteral("Потяните мышью по кривой, чтобы измерить интервал и амплитуду.")
                                          : text);
    });
}

void WaveformPanel::setDocument(const dicom::WaveformDocument& document)
{
    m_document = document;
    const QSignalBlocker quiet(m_groups);
    m_groups->clear();
    for (int i = 0; i < document.groups.size(); ++i)
        m_groups->addItem(groupName(document.groups[i], i));
    m_groups->setEnabled(document.groups.size() > 1);
    showGroup(0);
}

void WaveformPanel::showGroup(int index)
{
    if (index < 0 || index >= m_document.groups.size())
        return;
    QVector<dicom::WaveformAnnotation> own;
    m_annotations->clear();
    QLocale ru(QLocale::Russian, QLocale::Russia);
    ru.setNumberOptions(QLocale::OmitGroupSeparator);
    for (const dicom::WaveformAnnotation& a : std::as_const(m_document.annotations)) {
        // Annotations of the whole object are listed with every group; timed ones are drawn on their own group.
        const bool ofThis = a.groupIndex < 0 || a.groupIndex == index;
        if (!ofThis)
            continue;
        if (a.groupIndex == index && !a.timesMs.isEmpty())
            own << a;
        QStringList times;
        for (double t : a.timesMs)
            times << QStringLiteral("%1 мс").arg(ru.toString(t, 'f', 0));
        m_annotations->addItem(times.isEmpty() ? a.text : QStringLiteral("%1 — %2").arg(a.text, times.join(QStringLiteral(", "))));
    }
    m_annotations->setVisible(m_annotations->count() > 0);
    m_view->setGroup(m_document.groups[index], own);
    m_view->setSpeed(m_speed->currentData().toDouble());
    m_view->setGain(m_gain->currentData().toDouble());
}
