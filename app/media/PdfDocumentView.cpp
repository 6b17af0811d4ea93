#include "media/PdfDocumentView.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfSelection>
#include <QPdfView>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QToolButton* button(QWidget* parent, const QString& text, const QString& tip)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    return b;
}

} // namespace

PdfDocumentView::PdfDocumentView(QWidget* parent)
    : QWidget(parent)
    , m_document(new QPdfDocument(this))
    , m_view(new QPdfView(this))
{
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 4, 4, 4);
    QToolButton* previous = button(this, QStringLiteral("◀"), QStringLiteral("Предыдущая страница"));
    QToolButton* next = button(this, QStringLiteral("▶"), QStringLiteral("Следующая страница"));
    m_page = new QSpinBox(this);
    m_page->setMinimum(1);
    m_page->setMaximum(1);
    m_pages = new QLabel(this);
    QToolButton* out = button(this, QStringLiteral("−"), QStringLiteral("Уменьшить"));
    QToolButton* in = button(this, QStringLiteral("+"), QStringLiteral("Увеличить"));
    QToolButton* width = button(this, QStringLiteral("По ширине"), QStringLiteral("По ширине страницы"));
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Поиск в документе"));
    m_search->setClearButtonEnabled(true);
    QToolButton* print = button(this, QStringLiteral("Печать…"), QStringLiteral("Печать документа"));
    bar->addWidget(previous);
    bar->addWidget(m_page);
    bar->addWidget(m_pages);
    bar->addWidget(next);
    bar->addSpacing(12);
    bar->addWidget(out);
    bar->addWidget(in);
    bar->addWidget(width);
    bar->addSpacing(12);
    bar->addWidget(m_search, 1);
    bar->addWidget(print);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(m_view, 1);

    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_view->setDocument(m_document);
    connect(previous, &QToolButton::clicked, this, [this] { goToPage(currentPage() - 1); });
    connect(next, &QToolButton::clicked, this, [this] { goToPage(currentPage() + 1); });
    connect(m_page, &QSpinBox::editingFinished, this, [this] { goToPage(m_page->value() - 1); });
    connect(in, &QToolButton::clicked, this, &PdfDocumentView::zoomIn);
    connect(out, &QToolButton::clicked, this, &PdfDocumentView::zoomOut);
    connect(width, &QToolButton::clicked, this, &PdfDocumentView::fitWidth);
    connect(m_search, &QLineEdit::returnPressed, this, [this] { findNext(m_search->text()); });
    connect(print, &QToolButton::clicked, this, &PdfDocumentView::print);
    connect(m_view->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this, &PdfDocumentView::syncPageField);
}

PdfDocumentView::~PdfDocumentView()
{
    // The view and the document let go of the buffer before it goes.
    m_view->setDocument(nullptr);
    m_document->close();
}

bool PdfDocumentView::load(const QByteArray& bytes, QString* error)
{
    // A file name load is synchronous and the bytes are already in memory: the document reads them
    // from a buffer it keeps open for as long as it is shown.
    m_bytes = bytes;
    delete m_buffer;
    m_buffer = new QBuffer(&m_bytes, this);
    m_buffer->open(QIODevice::ReadOnly);
    m_document->load(m_buffer);
    if (m_document->status() != QPdfDocument::Status::Ready || m_document->pageCount() <= 0) {
        if (error)
            *error = QStringLiteral("Документ PDF не удалось открыть: файл повреждён или это не PDF.");
        return false;
    }
    m_page->setMaximum(m_document->pageCount());
    m_pages->setText(QStringLiteral("из %1").arg(m_document->pageCount()));
    syncPageField();
    return true;
}

int PdfDocumentView::pageCount() const
{
    return m_document->pageCount();
}

int PdfDocumentView::currentPage() const
{
    return m_view->pageNavigator()->currentPage();
}

void PdfDocumentView::goToPage(int page)
{
    if (pageCount() <= 0)
        return;
    page = std::clamp(page, 0, pageCount() - 1);
    m_view->pageNavigator()->jump(page, QPointF(), m_view->zoomFactor());
    syncPageField();
}

qreal PdfDocumentView::zoomFactor() const
{
    if (m_view->zoomMode() == QPdfView::ZoomMode::Custom || pageCount() <= 0)
        return m_view->zoomFactor();
    // Fitted to the width the view keeps its factor to itself: the page's width on screen over
    // its width at 100 % (points at the screen's logical resolution) is the same factor, so that
    // zooming from a fitted page starts from the size the reader sees.
    const QSizeF points = m_document->pagePointSize(currentPage());
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal perPoint = (screen ? screen->logicalDotsPerInch() : 96.0) / 72.0;
    const QMargins margins = m_view->documentMargins();
    const qreal width = m_view->viewport()->width() - margins.left() - margins.right();
    return points.width() > 0 && width > 0 ? width / (points.width() * perPoint) : m_view->zoomFactor();
}

void PdfDocumentView::zoomIn()
{
    const qreal from = zoomFactor();
    m_view->setZoomMode(QPdfView::ZoomMode::Custom);
    m_view->setZoomFactor(std::min<qreal>(8.0, from * 1.25));
}

void PdfDocumentView::zoomOut()
{
    const qreal from = zoomFactor();
    m_view->setZoomMode(QPdfView::ZoomMode::Custom);
    m_view->setZoomFactor(std::max<qreal>(0.1, from / 1.25));
}

void PdfDocumentView::fitWidth()
{
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
}

int PdfDocumentView::findNext(const QString& text)
{
    const QString wanted = text.trimmed();
    if (wanted.isEmpty() || pageCount() <= 0)
        return -1;
    const int start = currentPage();
    for (int i = 1; i <= pageCount(); ++i) {
        const int page = (start + i) % pageCount();
        if (m_document->getAllText(page).text().contains(wanted, Qt::CaseInsensitive)) {
            goToPage(page);
            setStatus(QStringLiteral("«%1» найдено на странице %2.").arg(wanted).arg(page + 1));
            return page;
        }
    }
    setStatus(QStringLiteral("«%1» в документе не найдено.").arg(wanted));
    return -1;
}

QString PdfDocumentView::statusText() const
{
    return m_status;
}

void PdfDocumentView::setStatus(const QString& text)
{
    m_status = text;
    emit statusChanged(text);
}

void PdfDocumentView::syncPageField()
{
    const QSignalBlocker quiet(m_page);
    m_page->setValue(currentPage() + 1);
}

void PdfDocumentView::printTo(QPrinter* printer)
{
    QPainter painter;
    if (!painter.begin(printer)) {
        setStatus(QStringLiteral("Печать не удалась: принтер недоступен."));
        return;
    }
    const int dpi = printer->resolution();
    // The dialog's page range counts from 1; none chosen prints them all.
    const int first = printer->fromPage() > 0 ? printer->fromPage() - 1 : 0;
    const int last = printer->toPage() > 0 ? std::min(printer->toPage(), pageCount()) - 1 : pageCount() - 1;
    for (int page = first; page <= last; ++page) {
        if (page > first)
            printer->newPage();
        const QSizeF points = m_document->pagePointSize(page);
        const QSize pixels = (points * dpi / 72.0).toSize();
        const QImage image = m_document->render(page, pixels);
        const QRect target = painter.viewport();
        const QSize fitted = image.size().scaled(target.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRect(target.topLeft(), fitted), image);
    }
    painter.end();
}

void PdfDocumentView::print()
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Печать документа"));
    dialog.setMinMax(1, std::max(1, pageCount()));
    if (dialog.exec() == QDialog::Accepted)
        printTo(&printer);
}
