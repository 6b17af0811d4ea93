#include "analysis/AnalysisWindowKit.h"

#include "output/protocoldraft.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>

namespace analysiswindows {

QThreadPool* passPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool(QCoreApplication::instance());
        p->setObjectName(QStringLiteral("analysisPasses"));
        // One core stays with the GUI thread.
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        return p;
    }();
    return pool;
}

bool isRegionMode(MeasurementMode mode)
{
    return mode == MeasurePolygon || mode == MeasureSmoothContour || mode == MeasureEllipseArea;
}

analysis::SearchRegion toSearchRegion(const ImageViewportWidget::ExportableMeasurement& m)
{
    return {m.mode == MeasureEllipseArea, m.points, m.tag};
}

analysis::SliceRegions regionsOnSlice(const ImageViewportWidget& panel, int slice,
                                      const std::function<bool(const QString&)>& tagFilter)
{
    analysis::SliceRegions out;
    for (const ImageViewportWidget::ExportableMeasurement& m : panel.measurementsForSlice(slice))
        if (isRegionMode(m.mode) && tagFilter(m.tag))
            out.append(toSearchRegion(m));
    return out;
}

analysis::RegionSnapshot snapshotRegions(const ImageViewportWidget& panel,
                                         const std::function<bool(const QString&)>& tagFilter)
{
    analysis::RegionSnapshot snapshot(panel.loadedInstances().size());
    // One walk over the records rather than one per slice.
    for (int i = 0; i < panel.measurementCount(); ++i) {
        int slice = -1;
        const auto m = panel.measurementAt(i, &slice);
        if (!m || slice < 0 || slice >= snapshot.size() || !isRegionMode(m->mode) || !tagFilter(m->tag))
            continue;
        snapshot[slice].append(toSearchRegion(*m));
    }
    return snapshot;
}

void loadPanel(ImageViewportWidget* panel, const QList<db::InstanceRow>& rows, int slice, const QString& title,
               double windowCentre, double windowWidth)
{
    db::SeriesOverlayInfo overlay;
    overlay.seriesDescription = title;
    panel->loadSeries(rows, overlay);
    panel->showSlice(std::clamp(slice, 0, std::max(0, int(rows.size()) - 1)));
    if (windowWidth > 0.0)
        panel->setWindowPreset(render::WindowLevel{windowCentre, windowWidth});
}

void addOutlines(const QList<QPoint>& pixels, const QColor& colour, QList<QPolygonF>* polygons,
                 QList<QColor>* colours)
{
    for (const QPolygonF& polygon : analysis::pixelOutlines(pixels)) {
        polygons->append(polygon);
        colours->append(colour);
    }
}

QString exportFileName(const QString& prefix, const QString& title, const QDateTime& when)
{
    static const QRegularExpression outside(QStringLiteral("[^A-Za-zА-Яа-я0-9_-]+"));
    QString name = title;
    name.replace(outside, QStringLiteral("_"));
    return QStringLiteral("%1_%2_%3.png").arg(prefix, name, when.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

QDialog* makeReportDialog(QMainWindow* owner, const ReportDialogLook& look, QLabel** label,
                          std::function<void()> onExport)
{
    auto* dialog = new QDialog(owner);
    dialog->setWindowTitle(look.title);
    QSize available(1280, 900);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        available = screen->availableSize();
    dialog->resize(std::min(available.width() - 80, look.maxWidth), std::min(available.height() - 80, look.maxHeight));
    auto* layout = new QVBoxLayout(dialog);
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* text = new QLabel(scroll);
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    text->setContentsMargins(10, 10, 10, 10);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(text);
    protocoldraft::registerLabel(owner, look.section, text);
    layout->addWidget(scroll, 1);
    auto* row = new QWidget(dialog);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->addStretch();
    auto* exportButton = new QPushButton(QStringLiteral("Экспорт (PNG)"), row);
    rowLayout->addWidget(exportButton);
    layout->addWidget(row);
    QObject::connect(exportButton, &QPushButton::clicked, dialog, [onExport] { onExport(); });
    *label = text;
    return dialog;
}

void presentReport(QDialog* dialog, QLabel* label, const QString& html)
{
    label->setText(html);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void exportLabelPng(QWidget* parent, QLabel* label, const QString& prefix, const QString& title,
                    const QString& caption)
{
    if (!label)
        return;
    const QPixmap pixmap = label->grab();
    if (pixmap.isNull())
        return;
    const QString path = QFileDialog::getSaveFileName(parent, caption,
                                                      exportFileName(prefix, title, QDateTime::currentDateTime()),
                                                      QStringLiteral("PNG изображение (*.png)"));
    if (path.isEmpty())
        return;
    if (!pixmap.save(path, "PNG"))
        QMessageBox::warning(parent, QStringLiteral("Экспорт"), QStringLiteral("Не удалось сохранить файл."));
}

bool confirmClear(QWidget* parent, const QString& question)
{
    return QMessageBox::question(parent, QStringLiteral("Очистить"), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::NoButton)
           == QMessageBox::Yes;
}

} // namespace analysiswindows
