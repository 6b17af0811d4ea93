#pragma once
// A document, waveform or video object of the study in a window of its own, opened from the
// viewer's series list: an encapsulated PDF in the PDF reader, a CDA document as plain text from
// its XML, a waveform on ECG paper with calipers, a video in its player. The file is read off the GUI thread; a file that cannot
// be read shows why in Russian and nothing else.

#include <QString>
#include <QWidget>

class PdfDocumentView;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class VideoView;
class WaveformPanel;

class MediaObjectWindow : public QWidget {
    Q_OBJECT
public:
    enum class Content { Pdf, Cda, Waveform, OtherDocument, Video };

    // The content a SOP class is shown as, false for a class this window does not show.
    static bool contentOfClass(const QString& sopClassUid, Content* content);
    // The content of a file: a video by its transfer syntax whatever its class, else by its class.
    static bool contentOfFile(const QString& filePath, const QString& sopClassUid, Content* content);
    // Opens the file (the first of a series of such objects) as a child window of parent; false
    // (and nothing opened) when there is none or its class is not one this window shows.
    static bool openForSeries(QWidget* parent, const QString& filePath, const QString& description);

    // An image series whose pixels are a video stream (an ultrasound loop in H.264): opened in the
    // player when the series is one file (first and last of its rows) of a video transfer syntax.
    static bool openIfVideo(QWidget* parent, const QString& firstFile, const QString& lastFile,
                            const QString& description);

    MediaObjectWindow(const QString& filePath, Content content, const QString& description, QWidget* parent = nullptr);

    bool isLoaded() const { return m_loaded; }
    QString errorText() const { return m_error; }
    Content content() const { return m_content; }
    PdfDocumentView* pdfView() const { return m_pdf; }
    QPlainTextEdit* textView() const { return m_text; }
    WaveformPanel* waveformPanel() const { return m_waveform; }
    VideoView* videoView() const { return m_video; }

signals:
    void loaded();

private:
    struct Reading;
    void present(const Reading& reading);
    void showError(const QString& text);

    Content m_content;
    QString m_description;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_message = nullptr;
    PdfDocumentView* m_pdf = nullptr;
    QPlainTextEdit* m_text = nullptr;
    WaveformPanel* m_waveform = nullptr;
    VideoView* m_video = nullptr;
    QString m_error;
    bool m_loaded = false;
};
