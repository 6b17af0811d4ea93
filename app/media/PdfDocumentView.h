#pragma once
// An encapsulated PDF as its reader expects it: pages one under another, a page field with
// previous and next, zoom in, out and to the width, a search that goes to the next page holding
// the text, and printing through the print dialog.

#include <QByteArray>
#include <QWidget>

class QBuffer;
class QLabel;
class QLineEdit;
class QPdfDocument;
class QPdfView;
class QPrinter;
class QSpinBox;
class QToolButton;

class PdfDocumentView : public QWidget {
    Q_OBJECT
public:
    explicit PdfDocumentView(QWidget* parent = nullptr);
    ~PdfDocumentView() override;

    // Loads the document's bytes; false with a Russian reason when they are no readable PDF.
    bool load(const QByteArray& bytes, QString* error);

    int pageCount() const;
    int currentPage() const; // 0-based
    void goToPage(int page);
    qreal zoomFactor() const;
    void zoomIn();
    void zoomOut();
    void fitWidth();
    // Finds text from the page after the current one (wrapping round); the page found, or -1.
    int findNext(const QString& text);
    QString statusText() const;
    // Prints every page at the printer's resolution; the dialog is the caller's.
    void printTo(QPrinter* printer);

    QPdfView* pdfView() const { return m_view; }
    QPdfDocument* document() const { return m_document; }
    QLineEdit* searchField() const { return m_search; }
    QSpinBox* pageField() const { return m_page; }

signals:
    void statusChanged(const QString& text);

private:
    void print();
    void setStatus(const QString& text);
    void syncPageField();

    QPdfDocument* m_document = nullptr;
    QBuffer* m_buffer = nullptr;
    QByteArray m_bytes;
    QPdfView* m_view = nullptr;
    QSpinBox* m_page = nullptr;
    QLabel* m_pages = nullptr;
    QLineEdit* m_search = nullptr;
    QString m_status;
};
