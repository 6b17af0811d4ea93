/*
 * Decides from the SOP class and the file itself whether an object can be shown, then opens a
 * window that loads it and displays one matching view. The static functions choose the content and
 * create the window. For video the constructor hands the file to the player; for the rest it
 * starts a background read that fills a Reading, which present() turns into a view on the GUI
 * thread. Failure ends in loaded() just as success does, so a listener has to check errorText().
 */
#include "media/MediaObjectWindow.h"

#include "dicom/DicomFile.h"
#include "dicom/EncapsulatedDocumentFile.h"
#include "dicom/VideoFile.h"
#include "dicom/WaveformFile.h"
#include "media/PdfDocumentView.h"
#include "media/VideoView.h"
#include "media/WaveformPanel.h"

#include <QFutureWatcher>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

// Carries the outcome of the background read to the GUI thread. Only the part that fits the
// content is filled, and an empty error means the read succeeded.
struct MediaObjectWindow::Reading {
    dicom::EncapsulatedDocument document;
    dicom::WaveformDocument waveform;
    QString text; // a CDA document's text
    QString error;
};

namespace {

QString titleFor(MediaObjectWindow::Content content, const QString& sopClassUid, const QString& description)
{
    QString kind;
    switch (content) {
    case MediaObjectWindow::Content::Pdf:
        kind = QStringLiteral("Документ PDF");
        break;
    case MediaObjectWindow::Content::Cda:
        kind = QStringLiteral("Документ CDA");
        break;
    case MediaObjectWindow::Content::OtherDocument:
        kind = QStringLiteral("Документ");
        break;
    case MediaObjectWindow::Content::Video:
        kind = QStringLiteral("Видео");
        break;
    case MediaObjectWindow::Content::Waveform:
        // The trailing dot makes the prefix match whole UID components, so a branch numbered 9.10
        // would not be taken for 9.1. Waveforms outside both branches get the general name.
        kind = sopClassUid.startsWith(QLatin1String("1.2.840.10008.5.1.4.1.1.9.1.")) ? QStringLiteral("ЭКГ")
               : sopClassUid.startsWith(QLatin1String("1.2.840.10008.5.1.4.1.1.9.2.")) ? QStringLiteral("Гемодинамика")
                                                                                     : QStringLiteral("Кривые");
        break;
    }
    return description.isEmpty() ? kind : QStringLiteral("%1 — %2").arg(kind, description);
}

} // namespace

// Surrounding whitespace in the UID is ignored. A null content pointer turns the call into a plain
// test, and on false the target is left untouched.
bool MediaObjectWindow::contentOfClass(const QString& sopClassUid, Content* content)
{
    const QString uid = sopClassUid.trimmed();
    Content c;
    // The exact PDF and CDA tests must come before the 104 prefix test: both classes lie under
    // that prefix and would otherwise be reported as OtherDocument.
    if (uid == QLatin1String(dicom::document::kPdfClassUid))
        c = Content::Pdf;
    else if (uid == QLatin1String(dicom::document::kCdaClassUid))
        c = Content::Cda;
    else if (uid.startsWith(QLatin1String("1.2.840.10008.5.1.4.1.1.104.")))
        c = Content::OtherDocument;
    else if (dicom::waveform::isWaveformClass(uid))
        c = Content::Waveform;
    else if (dicom::video::isVideoClass(uid))
        c = Content::Video;
    else
        return false;
    if (content)
        *content = c;
    return true;
}

bool MediaObjectWindow::contentOfFile(const QString& filePath, const QString& sopClassUid, Content* content)
{
    if (dicom::video::isVideoFile(filePath)) {
        if (content)
            *content = Content::Video;
        return true;
    }
    Content c;
    // The order of the two conditions matters: c has a value only after contentOfClass() has
    // returned true.
    if (!contentOfClass(sopClassUid, &c) || c == Content::Video)
        return false; // a video class whose pixels are not a stream is an image series
    if (content)
        *content = c;
    return true;
}

bool MediaObjectWindow::openForSeries(QWidget* parent, const QString& file, const QString& description)
{
    if (file.isEmpty())
        return false;
    // One header read on this thread decides the window; the document itself is read off it.
    const auto summary = dicom::DicomFile::readSummary(file);
    Content content;
    // Short-circuiting protects both steps: the summary is dereferenced only if the header was
    // read, and content is used further down only after contentOfFile() has set it.
    if (!summary || !contentOfFile(file, summary->sopClassUid, &content))
        return false;
    auto* window = new MediaObjectWindow(file, content, titleFor(content, summary->sopClassUid, description), parent);
    // No pointer to the window is kept, so closing it must free it; if the parent is destroyed
    // first, it takes the window along.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return true;
}

bool MediaObjectWindow::openIfVideo(QWidget* parent, const QString& firstFile, const QString& lastFile,
                                    const QString& description)
{
    // Only the meta header is read, and only for a series of one file.
    if (firstFile.isEmpty() || firstFile != lastFile || !dicom::video::isVideoFile(firstFile))
        return false;
    // Passing the video test does not guarantee a window: the header summary is read next, and if
    // that fails the result is still false.
    return openForSeries(parent, firstFile, description);
}

// Qt::Window gives the widget its own top-level frame although it has a parent. The title arrives
// complete from titleFor() and is also what m_description stores.
MediaObjectWindow::MediaObjectWindow(const QString& filePath, Content content, const QString& title, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_content(content)
    , m_description(title)
    , m_stack(new QStackedWidget(this))
    , m_message(new QLabel(this))
{
    setWindowTitle(title);
    resize(1000, 760);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setText(QStringLiteral("Загрузка…"));
    // As the first page of the stack this label is visible at once, so the loading text shows
    // until a view or an error replaces it.
    m_stack->addWidget(m_message);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    if (content == Content::Video) {
        // The player reads and decodes on a thread of its own.
        m_video = new VideoView(filePath, this);
        m_stack->addWidget(m_video);
        m_stack->setCurrentWidget(m_video);
        // A playback error is only recorded here; the player stays the current page, and
        // showError() is not involved.
        connect(m_video, &VideoView::ready, this, [this] {
            m_loaded = true;
            m_error = m_video->errorText();
            emit loaded();
        });
        return;
    }

    // The watcher is a child of the window, so closing the window during a read removes the
    // watcher and present() is never called on a destroyed object.
    auto* watcher = new QFutureWatcher<Reading>(this);
    // Connected before setFuture(), so that a read that finishes quickly cannot slip past the
    // handler. The watcher is freed with deleteLater() because it is still emitting the signal at
    // this point.
    connect(watcher, &QFutureWatcher<Reading>::finished, this, [this, watcher] {
        present(watcher->result());
        watcher->deleteLater();
    });
    // Runs on a pool thread and may outlive the window, so it captures copies of the path and
    // content and must not touch the window or its widgets.
    watcher->setFuture(QtConcurrent::run([filePath, content] {
        Reading r;
        if (content == Content::Waveform) {
            r.waveform = dicom::waveform::readFile(filePath);
            r.error = r.waveform.error;
            return r;
        }
        r.document = dicom::document::readFile(filePath);
        if (!r.document.ok) {
            r.error = r.document.error;
            return r;
        }
        if (content == Content::Cda) {
            // The text extraction reports failure through r.error, which present() checks before
            // it looks at the text.
            r.text = dicom::document::cdaText(r.document.bytes, &r.error);
        } else if (content == Content::OtherDocument) {
            // Sets an error even though the file was read, so this content ends on the message
            // page, naming the document's MIME type.
            r.error = QStringLiteral("Документы типа «%1» не показываются.").arg(r.document.mimeType);
        } else if (!r.document.bytes.startsWith("%PDF-")) {
            // Only PDF content gets this far: waveforms returned earlier and video never starts
            // this job. The signature has to be at the very first byte.
            r.error = QStringLiteral("Документ PDF не удалось открыть: файл повреждён или это не PDF.");
        }
        return r;
    }));
}

void MediaObjectWindow::showError(const QString& text)
{
    m_error = text;
    m_message->setText(text);
    m_stack->setCurrentWidget(m_message);
}

// The argument is a temporary that dies when the finished handler's call returns, so a view must
// not keep a reference into it.
void MediaObjectWindow::present(const Reading& r)
{
    // Set before either emission of loaded(), so a slot connected to that signal already sees
    // isLoaded() as true.
    m_loaded = true;
    if (!r.error.isEmpty()) {
        showError(r.error);
        emit loaded();
        return;
    }
    switch (m_content) {
    case Content::Pdf: {
        m_pdf = new PdfDocumentView(this);
        m_stack->addWidget(m_pdf);
        QString error;
        // On failure the PDF view stays in the stack but hidden, so pdfView() is non-null even
        // then; the break still leads to loaded().
        if (!m_pdf->load(r.document.bytes, &error)) {
            showError(error);
            break;
        }
        m_stack->setCurrentWidget(m_pdf);
        break;
    }
    case Content::Cda:
        // Plain text only: the document's markup is never interpreted or shown as a page.
        m_text = new QPlainTextEdit(this);
        m_text->setReadOnly(true);
        // An empty text without an error is a valid document, so it gets a placeholder instead of
        // the error page.
        m_text->setPlainText(r.text.isEmpty() ? QStringLiteral("В документе нет текста.") : r.text);
        m_stack->addWidget(m_text);
        m_stack->setCurrentWidget(m_text);
        break;
    case Content::Waveform:
        m_waveform = new WaveformPanel(this);
        m_waveform->setDocument(r.waveform);
        m_stack->addWidget(m_waveform);
        m_stack->setCurrentWidget(m_waveform);
        break;
    // Neither case has a view to build: OtherDocument has left through the error branch above, and
    // video is handled in the constructor.
    case Content::OtherDocument:
    case Content::Video:
        break;
    }
    emit loaded();
}
