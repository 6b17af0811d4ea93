#include "analysis/AnalysisWindowKit.h"

#include "services/jobs.h"

#include "output/protocoldraft.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"

#include <QPointer>

#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QHeaderView>
#include <QMainWindow>
#include <QPainter>
#include <QShowEvent>
#include <QStatusBar>
#include <QTableView>
#include <QTextDocument>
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
    return jobs::JobContext::current().pool(jobs::Lane::Passes);
}

QThreadPool* slicePassPool()
{
    return jobs::JobContext::current().pool(jobs::Lane::SlicePasses);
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
    for (const ImageViewportWidget::ExportableMeasurement& m : panel.measurementController()->forSlice(slice))
        if (isRegionMode(m.mode) && tagFilter(m.tag))
            out.append(toSearchRegion(m));
    return out;
}

analysis::RegionSnapshot snapshotRegions(const ImageViewportWidget& panel,
                                         const std::function<bool(const QString&)>& tagFilter)
{
    analysis::RegionSnapshot snapshot(panel.loadedInstances().size());
    // One walk over the records rather than one per slice.
    for (int i = 0; i < panel.measurementController()->count(); ++i) {
        int slice = -1;
        const auto m = panel.measurementController()->exportable(i, &slice);
        if (!m || slice < 0 || slice >= snapshot.size() || !isRegionMode(m->mode) || !tagFilter(m->tag))
            continue;
        snapshot[slice].append(toSearchRegion(*m));
    }
    return snapshot;
}

void loadPanel(ImageViewportWidget* panel, const QList<db::InstanceRow>& rows, int slice, const QString& title,
               double windowCentre, double windowWidth)
{
    panel->loadSeries(rows, seriesOverlay(rows, title));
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
    if (const QRect area = windowsize::availableArea(dialog); !area.isEmpty())
        available = area.size();
    dialog->resize(std::min(available.width() - 80, look.maxWidth), std::min(available.height() - 80, look.maxHeight));
    windowsize::keepWithinScreen(dialog);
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
    // A scroll area measures its widget once, when it is set: set again, the label is measured
    // with this text (a dialog readied or shown before would keep the height of the old one).
    QWidget* viewport = label->parentWidget();
    auto* area = qobject_cast<QScrollArea*>(viewport ? viewport->parentWidget() : nullptr);
    if (area && area->widget() == label) {
        area->takeWidget();
        area->setWidget(label);
        area->updateGeometry();
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void exportLabelPng(QWidget* parent, QLabel* label, const QString& prefix, const QString& title,
                    const QString& caption, const QString& header)
{
    if (label)
        exportImagePng(parent, label->grab().toImage(), prefix, title, caption, header);
}

bool confirmClear(QWidget* parent, const QString& question)
{
    return plaintext::question(parent, QStringLiteral("Очистить"), question, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::NoButton)
           == QMessageBox::Yes;
}

namespace {

// Fits the panel when the window first shows, then goes.
class FirstShowFit : public QObject {
public:
    FirstShowFit(QWidget* window, ImageViewportWidget* panel) : QObject(window), m_panel(panel)
    {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == parent()) {
            watched->removeEventFilter(this);
            m_panel->viewTransform()->fit();
            deleteLater();
        }
        return false;
    }

private:
    ImageViewportWidget* m_panel;
};

} // namespace

void setUpLesionWindow(QMainWindow* window, const QString& title, ImageViewportWidget* panel)
{
    window->setWindowFlags(window->windowFlags() | Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    windowsize::resizeWithinScreen(window, 1100, 850);
    new FirstShowFit(window, panel);
    // Outlines lie close together here (plaques a few millimetres apart): a press starts the next
    // one even on a neighbour's label or inside it.
    panel->setOutlineDrawingFirst(true);
}

QLabel* addHint(QWidget* parent, QBoxLayout* layout, const QString& text)
{
    auto* hint = new QLabel(text, parent);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color:#aaa; padding:2px;"));
    layout->addWidget(hint);
    return hint;
}

ControlRowTail finishControlRow(QMainWindow* window, QWidget* central, QBoxLayout* layout, QWidget* row,
                                QBoxLayout* rowLayout, const QString& markingText, const QString& computeText,
                                const QList<db::InstanceRow>& series)
{
    ControlRowTail tail;
    tail.marking = new QPushButton(markingText, row);
    tail.marking->setCheckable(true);
    rowLayout->addWidget(tail.marking);
    tail.compute = new QPushButton(computeText, row);
    rowLayout->addWidget(tail.compute);
    tail.clear = new QPushButton(QStringLiteral("Очистить"), row);
    rowLayout->addWidget(tail.clear);
    rowLayout->addStretch();
    layout->addWidget(row);
    tail.sliceLine = new QLabel(central);
    tail.sliceLine->setObjectName(QStringLiteral("sliceLine"));
    // No colour of its own: the palette's window text reads on whatever the window is drawn with.
    tail.sliceLine->setForegroundRole(QPalette::WindowText);
    tail.sliceLine->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(tail.sliceLine);
    window->setCentralWidget(central);
    window->statusBar()->showMessage(QStringLiteral("Серия: %1 срезов, шаг %2 мм")
                                         .arg(series.size())
                                         .arg(analysis::sliceStepMm(series), 0, 'f', 2));
    return tail;
}

void addBesideSliceLine(QBoxLayout* layout, QLabel* sliceLine, const QList<QWidget*>& buttons)
{
    const int at = layout->indexOf(sliceLine);
    if (at < 0)
        return;
    layout->removeWidget(sliceLine);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(sliceLine, 1);
    for (QWidget* b : buttons)
        line->addWidget(b);
    layout->insertLayout(at, line);
}

void stopMarking(ImageViewportWidget* panel)
{
    panel->measurementController()->setPendingContourTag(QString(), QColor(), false);
    panel->setMeasurementMode(MeasurePan);
}

QList<ImageViewportWidget::ExportableMeasurement>
outlinesNear(const ImageViewportWidget& panel, int slice, const std::function<bool(const QString&)>& tagFilter,
             bool borrow)
{
    const int count = int(panel.loadedInstances().size());
    auto own = [&](int s) {
        QList<ImageViewportWidget::ExportableMeasurement> out;
        for (const auto& m : panel.measurementController()->forSlice(s))
            if (isRegionMode(m.mode) && tagFilter(m.tag))
                out.append(m);
        return out;
    };
    if (slice < 0 || slice >= count)
        return {};
    const auto mine = own(slice);
    if (!mine.isEmpty() || !borrow)
        return mine;
    int lower = -1, upper = -1;
    for (int i = slice - 1; i >= 0 && lower < 0; --i)
        if (!own(i).isEmpty())
            lower = i;
    for (int i = slice + 1; i < count && upper < 0; ++i)
        if (!own(i).isEmpty())
            upper = i;
    if (lower < 0 || upper < 0)
        return {};
    return own(upper - slice < slice - lower ? upper : lower);
}

double outlineSignature(const ImageViewportWidget& panel, int slice,
                        const std::function<bool(const QString&)>& tagFilter)
{
    double signature = slice * 1e6;
    for (const auto& m : panel.measurementController()->forSlice(slice)) {
        if (!isRegionMode(m.mode) || !tagFilter(m.tag))
            continue;
        signature += m.tag.size() + 1000.0;
        for (const QPointF& p : m.points)
            signature += 0.61 * p.y() + 0.37 * p.x();
    }
    return signature;
}

void showReport(QMainWindow* owner, const ReportDialogLook& look, QDialog** dialog, QLabel** label,
                const QString& html, std::function<void()> onExport)
{
    presentReport(ensureReportDialog(owner, look, dialog, label, std::move(onExport)), *label, html);
}

QDialog* ensureReportDialog(QMainWindow* owner, const ReportDialogLook& look, QDialog** dialog, QLabel** label,
                            std::function<void()> onExport)
{
    if (!*dialog) {
        *dialog = makeReportDialog(owner, look, label, std::move(onExport));
        prepareHidden(*dialog);
    }
    return *dialog;
}

void prepareHidden(QDialog* dialog)
{
    if (dialog->isVisible())
        return;
    dialog->ensurePolished();
    for (QWidget* child : dialog->findChildren<QWidget*>())
        child->ensurePolished();
    if (dialog->layout())
        dialog->layout()->activate();
    dialog->winId(); // the platform window
    // Shown once where nobody sees it: the first show's sizing, show events and focus set-up
    // happen now rather than when the result is waited for.
    dialog->setAttribute(Qt::WA_DontShowOnScreen, true);
    dialog->show();
    dialog->hide();
    dialog->setAttribute(Qt::WA_DontShowOnScreen, false);
}

ReportTableModel::ReportTableModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), m_headers(std::move(headers))
{
}

void ReportTableModel::setRows(QList<QStringList> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

QString ReportTableModel::plainText() const
{
    QStringList lines{m_headers.join(QLatin1Char('\t'))};
    for (const QStringList& row : m_rows)
        lines << row.join(QLatin1Char('\t'));
    return lines.join(QLatin1Char('\n'));
}

int ReportTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }
int ReportTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_headers.size());
}

QVariant ReportTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_rows[index.row()].value(index.column());
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant ReportTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal)
        return m_headers.value(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

QDialog* makeTableReportDialog(QMainWindow* owner, const ReportDialogLook& look, QLabel** label,
                               ReportTableModel* model, std::function<void()> onExport)
{
    QDialog* dialog = makeReportDialog(owner, look, label, std::move(onExport));
    // The draft takes the rows as well; the plain section registered for the label is replaced.
    QPointer<QLabel> text(*label);
    QPointer<ReportTableModel> rows(model);
    protocoldraft::registerSection(owner, QString(), [title = look.section, text, rows]() {
        QString body = text ? protocoldraft::plainLabelText(text->text()) : QString();
        if (rows && rows->rowCount() > 0)
            body += QStringLiteral("\n") + rows->plainText();
        return protocoldraft::Section{title, body};
    });
    model->setParent(dialog);
    auto* view = new QTableView(dialog);
    view->setModel(model);
    view->setObjectName(QStringLiteral("reportTable"));
    view->verticalHeader()->hide();
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Rows of one height: the view never measures them one by one.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    // The text keeps its own height; the rows take the rest of the dialog.
    auto* layout = static_cast<QVBoxLayout*>(dialog->layout());
    layout->setStretch(0, 0);
    layout->insertWidget(1, view, 1);
    return dialog;
}

QImage renderReportWithTable(QLabel* label, const ReportTableModel& model)
{
    if (!label)
        return {};
    const QImage head = label->grab().toImage();
    if (head.isNull())
        return {};
    const QFontMetrics metrics(label->font());
    const int rowHeight = metrics.height() + 4;
    const int columns = std::max(1, model.columnCount());
    const int cellWidth = std::max(90, head.width() / std::max(columns, 4));
    const int margin = 10;
    const int tableHeight = (int(model.rows().size()) + 1) * rowHeight + margin;
    QImage image(head.width(), head.height() + tableHeight, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(head.devicePixelRatio());
    image.fill(label->palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.drawImage(QPoint(0, 0), head);
    painter.setFont(label->font());
    painter.setPen(label->palette().color(QPalette::WindowText));
    const qreal dpr = head.devicePixelRatio() > 0 ? head.devicePixelRatio() : 1.0;
    int y = int(head.height() / dpr);
    auto drawRow = [&](const QStringList& cells, bool bold) {
        QFont font = label->font();
        font.setBold(bold);
        painter.setFont(font);
        for (int c = 0; c < columns; ++c)
            painter.drawText(QRect(margin + c * cellWidth, y, cellWidth - 8, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             cells.value(c));
        y += rowHeight;
    };
    QStringList headers;
    for (int c = 0; c < columns; ++c)
        headers << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    drawRow(headers, true);
    for (const QStringList& row : model.rows())
        drawRow(row, false);
    return image;
}

void exportImagePng(QWidget* parent, const QImage& image, const QString& prefix, const QString& title,
                    const QString& caption, const QString& header)
{
    if (image.isNull())
        return;
    const QImage picture = withPatientHeader(image, header);
    const QString path = QFileDialog::getSaveFileName(parent, caption,
                                                      exportFileName(prefix, title, QDateTime::currentDateTime()),
                                                      QStringLiteral("PNG изображение (*.png)"));
    if (path.isEmpty())
        return;
    if (!picture.save(path, "PNG"))
        QMessageBox::warning(parent, QStringLiteral("Экспорт"), QStringLiteral("Не удалось сохранить файл."));
}

} // namespace analysiswindows
