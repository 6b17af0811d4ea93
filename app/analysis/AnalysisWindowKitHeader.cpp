// The analysis windows' patient identification and their question before closing.
#include "analysis/AnalysisWindowKit.h"

#include "dicom/DicomFile.h"
#include "viewport/CornerTexts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>

namespace analysiswindows {

db::SeriesOverlayInfo seriesOverlay(const QList<db::InstanceRow>& rows, const QString& title)
{
    db::SeriesOverlayInfo overlay;
    // One header read: the rows carry geometry, not the patient.
    if (!rows.isEmpty()) {
        if (const std::optional<dicom::DicomFileSummary> s = dicom::DicomFile::readSummary(rows.first().filePath)) {
            overlay.patientName = s->patientName;
            overlay.patientId = s->patientId;
            overlay.birthDate = s->birthDate;
            overlay.sex = s->sex;
            overlay.studyDescription = s->studyDescription;
            overlay.studyDate = s->studyDate;
            overlay.studyTime = s->studyTime;
            overlay.seriesNumber = s->seriesNumber;
            overlay.modality = s->modality;
            overlay.laterality = s->laterality;
            overlay.bodyPartExamined = s->bodyPartExamined;
            overlay.seriesInstanceUid = s->seriesInstanceUid;
        }
    }
    overlay.seriesDescription = title;
    return overlay;
}

QString patientHeader(const QList<db::InstanceRow>& rows)
{
    if (rows.isEmpty())
        return QString();
    return cornertexts::patientLine(seriesOverlay(rows, QString()));
}

QString patientHeaderAbove(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        for (const ImageViewportWidget* panel : w->findChildren<ImageViewportWidget*>()) {
            const db::SeriesOverlayInfo& info = panel->seriesOverlayInfo();
            if (!info.patientName.isEmpty() || !info.patientId.isEmpty())
                return cornertexts::patientLine(info);
        }
    }
    return QString();
}

QImage withPatientHeader(const QImage& picture, const QString& header)
{
    if (picture.isNull() || header.isEmpty())
        return picture;
    QFont font = QGuiApplication::font();
    font.setPixelSize(16);
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int margin = 10;
    const int band = metrics.height() + 2 * margin;
    const int width = std::max(picture.width(), metrics.horizontalAdvance(header) + 2 * margin);
    QImage out(width, picture.height() + band, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(1.0);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(margin, 0, width - 2 * margin, band), Qt::AlignLeft | Qt::AlignVCenter, header);
    painter.setPen(QColor(160, 160, 160));
    painter.drawLine(0, band - 1, width, band - 1);
    QImage body = picture;
    body.setDevicePixelRatio(1.0);
    painter.drawImage(QPoint(0, band), body);
    return out;
}

bool mayClose(QWidget* window, bool somethingToLose)
{
    // Nothing to lose, a window never shown, or the program on its way out: no question, so that
    // quitting never waits for an answer.
    if (!somethingToLose || !window || !window->isVisible() || QCoreApplication::closingDown())
        return true;
    static bool quitting = false;
    static const bool watching = [] {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { quitting = true; });
        return true;
    }();
    Q_UNUSED(watching);
    if (quitting)
        return true;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Закрыть окно"),
                    QStringLiteral("Закрыть окно? Обведённые области и результаты будут потеряны."),
                    QMessageBox::Yes | QMessageBox::No, window);
    // A stray Enter keeps the work.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    QPointer<QWidget> guard(window);
    const int answer = box.exec();
    return guard && answer == QMessageBox::Yes;
}

void askBeforeClosing(QWidget* window, QCloseEvent* event, bool somethingToLose)
{
    if (mayClose(window, somethingToLose))
        event->accept();
    else
        event->ignore();
}

} // namespace analysiswindows
