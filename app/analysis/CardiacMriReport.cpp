// The cardiac MRI window's calculating half: contour areas per slice, the report built by the
// core's formulas, its dialog (also a report-draft section) and its PNG export.
#include "analysis/CardiacMriWindow.h"

#include "analysis/AnalysisWindowKit.h"
#include "analysis/CardiacMriResults.h"
#include "analysis/LesionRegions.h"
#include "viewer/StudyResultsSaver.h"

#include "output/protocoldraft.h"
#include "viewport/ImageViewportWidget.h"
#include "widgets/windowsize.h"

#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A message box that does not wait in an event loop of its own.
void notify(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

double CardiacMriWindow::contourAreaPixels(const QList<QPointF>& points, MeasurementMode mode)
{
    return radiocalc::cardiacContourAreaPixels(points, mode == MeasureEllipseArea);
}

double CardiacMriWindow::measurementAreaCm2(const QList<QPointF>& points, MeasurementMode mode, double s1, double s2)
{
    return radiocalc::cardiacAreaCm2(contourAreaPixels(points, mode), s1, s2);
}

CardiacMriWindow::TaggedContour CardiacMriWindow::findTaggedContour(ImageViewportWidget* panel, int imageIndex,
                                                                    const QString& tag) const
{
    TaggedContour result;
    if (!panel || imageIndex < 0)
        return result;
    for (const auto& m : panel->measurementController()->forSlice(imageIndex)) {
        if (m.tag != tag)
            continue;
        if (m.mode != MeasurePolygon && m.mode != MeasureSmoothContour && m.mode != MeasureEllipseArea)
            continue;
        result.found = true;
        result.points = m.points;
        result.mode = m.mode;
    }
    return result;
}

double CardiacMriWindow::findTaggedContourAreaCm2(ImageViewportWidget* panel, int imageIndex, const QString& tag,
                                                  double s1, double s2) const
{
    const TaggedContour contour = findTaggedContour(panel, imageIndex, tag);
    return contour.found ? measurementAreaCm2(contour.points, contour.mode, s1, s2) : 0.0;
}

void CardiacMriWindow::recomputeReport()
{
    if (edPhase < 0 || esPhase < 0 || edView->loadedInstances().isEmpty()) {
        notify(this, QMessageBox::Information, QStringLiteral("Кардио-МРТ"),
               QStringLiteral("Сначала отметьте ED/ES (Шаг 1) и обведите хотя бы часть контуров."));
        return;
    }
    radiocalc::CardiacReportInput in;
    // Areas of images without a pixel spacing are counted in 1 mm pixels: fine for a look, no
    // volume to keep in the study.
    bool inMm = true;
    db::InstanceRow source;
    for (int i = 0; i < stack.slices.size(); ++i) {
        // Image i of the panels is not slice i when an earlier slice has no phases.
        const int image = sliceToImage.value(i, -1);
        if (image < 0) {
            in.edEndo << 0.0;
            in.edEpi << 0.0;
            in.esEndo << 0.0;
            in.edRv << 0.0;
            in.esRv << 0.0;
            continue;
        }
        const db::InstanceRow ed = phaseRow(i, edPhase);
        const db::InstanceRow es = phaseRow(i, esPhase);
        if (source.filePath.isEmpty())
            source = ed;
        const auto area = [&](ImageViewportWidget* panel, const char* tag, const db::InstanceRow& row) {
            const double cm2 =
                findTaggedContourAreaCm2(panel, image, QString::fromLatin1(tag), row.pixelSpacingX, row.pixelSpacingY);
            if (cm2 > 0.0 && !analysis::pixelSpacingUsable(row))
                inMm = false;
            return cm2;
        };
        in.edEndo << area(edView, "endo", ed);
        in.edEpi << area(edView, "epi", ed);
        in.edRv << area(edView, "rv_endo", ed);
        in.esEndo << area(esView, "endo", es);
        in.esRv << area(esView, "rv_endo", es);
    }
    in.heightCm = heightCm;
    in.weightKg = weightKg;
    in.female = isFemale;
    in.thicknessMm = sliceThicknessMm;
    in.gapPercent = gapPercent;
    in.extra = readExtraMeasures();
    const radiocalc::CardiacReport report = radiocalc::cardiacBuildReport(in);
    if (!report.missingContoursMessage.isEmpty()) {
        results->clearResults();
        notify(this, QMessageBox::Warning, QStringLiteral("Кардио-МРТ"), report.missingContoursMessage);
        return;
    }
    results->setResults(source, inMm ? cardiacmri::studyResults(in) : QList<dicom::reading::Measurement>());
    showReportDialog(report.html);
    offerSegmentation();
}

void CardiacMriWindow::showReportDialog(const QString& html)
{
    if (!reportDialog) {
        reportDialog = new QDialog(this);
        reportDialog->setWindowTitle(QStringLiteral("Кардио-МРТ — результат расчёта"));
        QSize size(1280, 900);
        if (const QRect area = windowsize::availableArea(reportDialog); !area.isEmpty())
            size = area.size();
        reportDialog->resize(std::min(size.width() - 80, 760), std::min(size.height() - 80, 860));
        windowsize::keepWithinScreen(reportDialog);
        auto* layout = new QVBoxLayout(reportDialog);
        auto* scroll = new QScrollArea(reportDialog);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        reportText = new QLabel(scroll);
        reportText->setWordWrap(true);
        reportText->setTextFormat(Qt::RichText);
        // From the top: a short report must not float in the middle of a tall dialog.
        reportText->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        reportText->setContentsMargins(10, 10, 10, 10);
        reportText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        protocoldraft::registerLabel(this, QStringLiteral("Кардио-МРТ"), reportText);
        scroll->setWidget(reportText);
        layout->addWidget(scroll, 1);
        auto* row = new QHBoxLayout;
        row->addStretch();
        auto* exportButton = new QPushButton(QStringLiteral("Экспорт (PNG)"), reportDialog);
        connect(exportButton, &QPushButton::clicked, this, [this] { exportReport(); });
        row->addWidget(exportButton);
        layout->addLayout(row);
    }
    reportText->setText(html);
    reportDialog->show();
    reportDialog->raise();
    reportDialog->activateWindow();
}

QString CardiacMriWindow::defaultExportName() const
{
    QString safe = title;
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-zА-Яа-я0-9_-]+")), QStringLiteral("_"));
    return QStringLiteral("CardiacMRI_%1_%2.png")
        .arg(safe, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

bool CardiacMriWindow::exportReportTo(const QString& path) const
{
    if (!reportText)
        return false;
    const QPixmap picture = reportText->grab();
    if (picture.isNull())
        return false;
    const QString header = analysiswindows::patientHeader(stack.slices.isEmpty() ? QList<db::InstanceRow>()
                                                                                 : stack.slices.first().phases);
    return analysiswindows::withPatientHeader(picture.toImage(), header).save(path, "PNG");
}

void CardiacMriWindow::exportReport()
{
    if (!reportText || reportText->grab().isNull())
        return;
    auto* chooser = new QFileDialog(this, QStringLiteral("Экспорт отчёта кардио-МРТ"), defaultExportName(),
                                    QStringLiteral("PNG изображение (*.png)"));
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    connect(chooser, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (path.isEmpty())
            return;
        if (!exportReportTo(path))
            notify(this, QMessageBox::Warning, QStringLiteral("Экспорт"), QStringLiteral("Не удалось сохранить файл."));
    });
    chooser->open();
}
