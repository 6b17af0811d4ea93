#include "media/MediaThumbnail.h"

#include "dicom/DicomFile.h"
#include "dicom/EncapsulatedDocumentFile.h"
#include "dicom/VideoFile.h"
#include "dicom/WaveformFile.h"
#include "media/MediaObjectWindow.h"
#include "media/VideoDecoder.h"
#include "media/WaveformPaper.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfDocument>

namespace mediathumbnail {

namespace {

QImage onSquare(const QImage& page, int size)
{
    QImage square(size, size, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.drawImage((size - page.width()) / 2, (size - page.height()) / 2, page);
    return square;
}

QImage pdfPage(const QByteArray& bytes, int size)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument pdf;
    pdf.load(&buffer);
    if (pdf.status() != QPdfDocument::Status::Ready || pdf.pageCount() <= 0)
        return {};
    const QSize page = pdf.pagePointSize(0).toSize().scaled(size, size, Qt::KeepAspectRatio);
    QImage image = pdf.render(0, page.expandedTo(QSize(1, 1)));
    pdf.close();
    if (image.isNull())
        return {};
    // Pages are transparent where nothing is printed: white paper under them.
    QImage paper(image.size(), QImage::Format_ARGB32_Premultiplied);
    paper.fill(Qt::white);
    QPainter(&paper).drawImage(0, 0, image);
    return onSquare(paper, size);
}

QImage textPage(const QString& text, int size)
{
    const int width = size * 3 / 4;
    QImage page(width, size, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::white);
    QPainter painter(&page);
    QFont font = painter.font();
    font.setPixelSize(std::max(6, size / 14));
    painter.setFont(font);
    painter.setPen(QColor(40, 40, 40));
    painter.drawText(QRect(4, 4, width - 8, size - 8), Qt::TextWordWrap, text.left(400));
    painter.end();
    return onSquare(page, size);
}

// The first picture, fitted into the square on black, with a play mark in its corner.
QImage videoPicture(const QString& filePath, int size)
{
    const dicom::VideoObject video = dicom::video::readFile(filePath);
    if (!video.ok)
        return {};
    VideoDecoder decoder;
    QString why;
    QImage first;
    if (!decoder.open(video.stream, video.codec, &why) || !decoder.next(&first, &why, QSize(size, size)))
        return {};
    QImage square(size, size, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::black);
    QPainter painter(&square);
    const QSize fitted = first.size().scaled(size, size, Qt::KeepAspectRatio);
    painter.drawImage(QRect(QPoint((size - fitted.width()) / 2, (size - fitted.height()) / 2), fitted), first);
    const int mark = std::max(8, size / 6);
    const QPointF corner(size - mark - 3, size - mark - 3);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 0, 160), 1));
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.drawPolygon(QPolygonF{corner, corner + QPointF(mark, mark / 2.0), corner + QPointF(0, mark)});
    return square;
}

} // namespace

QImage render(const QString& filePath, int size)
{
    const auto summary = dicom::DicomFile::readSummary(filePath);
    MediaObjectWindow::Content content;
    if (!summary || !MediaObjectWindow::contentOfFile(filePath, summary->sopClassUid, &content))
        return {};
    if (content == MediaObjectWindow::Content::Video)
        return videoPicture(filePath, size);
    if (content == MediaObjectWindow::Content::Waveform) {
        const dicom::WaveformDocument doc = dicom::waveform::readFile(filePath);
        return doc.ok ? waveformpaper::thumbnail(doc.groups.first(), size) : QImage();
    }
    const dicom::EncapsulatedDocument doc = dicom::document::readFile(filePath);
    if (!doc.ok)
        return {};
    if (content == MediaObjectWindow::Content::Pdf)
        return pdfPage(doc.bytes, size);
    if (content == MediaObjectWindow::Content::Cda) {
        const QString text = dicom::document::cdaText(doc.bytes);
        return text.isEmpty() ? QImage() : textPage(text, size);
    }
    return {};
}

} // namespace mediathumbnail
