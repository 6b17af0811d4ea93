#include "analysis/CtaSubtractionWindow.h"

#include "analysis/CtaSubtractionBuilder.h"
#include "services/jobs.h"
#include "vrt3d/Vrt3DWindow.h"
#include "widgets/windowsize.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

namespace {
const char* const kTitle = "Субтракция КТ-ангиографии";
}

// What a build leaves for the window. Shared between the worker and the finish handler: the
// worker (and its thread) may be gone by the time the queued handler runs on the GUI thread.
struct CtaSubtractionOutcome {
    render::MprVolume volume;
    QString error;
};

// Holds its own copy of the pair; writes the outcome, then emits finished().
class CtaSubtractionBuildWorker : public QObject {
    Q_OBJECT
public:
    explicit CtaSubtractionBuildWorker(const analysis::SubtractionResult& pair) : pair(pair) {}

    analysis::SubtractionResult pair;
    std::shared_ptr<CtaSubtractionOutcome> outcome = std::make_shared<CtaSubtractionOutcome>();
    // Raised when the program quits: the build stops at its next group of slices.
    std::shared_ptr<std::atomic_bool> stop = std::make_shared<std::atomic_bool>(false);

signals:
    void finished();

public slots:
    void run()
    {
        outcome->volume = analysis::CtaSubtractionBuilder::build(pair.preContrast, pair.postContrast, &outcome->error,
                                                               stop.get());
        emit finished();
    }
};

QString CtaSubtractionWindow::volumeTitle(const analysis::SubtractionResult& pair)
{
    const QString title = pair.orderApproximate
                              ? QStringLiteral("Субтракция КТ-ангиографии — %1 минус %2 (порядок фаз определён приблизительно)")
                              : QStringLiteral("Субтракция КТ-ангиографии — %1 минус %2");
    return title.arg(pair.postLabel, pair.preLabel);
}

CtaSubtractionWindow::CtaSubtractionWindow(const analysis::SubtractionResult& pair, QWidget* parent)
    : QMainWindow(parent)
    , m_found(pair)
{
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8(kTitle));
    windowsize::resizeWithinScreen(this, 480, 260);
    if (pair.candidates.size() >= 2)
        showChoice();
    else
        startBuild(pair);
}

void CtaSubtractionWindow::showChoice()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* form = new QFormLayout;
    m_native = new QComboBox(central);
    m_contrast = new QComboBox(central);
    for (const analysis::SubtractionCandidate& c : std::as_const(m_found.candidates)) {
        // Two series often share a description: the slice count tells them apart.
        const QString item = QStringLiteral("%1 (срезов: %2)").arg(c.label).arg(c.rows.size());
        m_native->addItem(item);
        m_contrast->addItem(item);
    }
    m_native->setCurrentIndex(m_found.proposedNative);
    m_contrast->setCurrentIndex(m_found.proposedContrast);
    form->addRow(QStringLiteral("Нативная серия (без контраста):"), m_native);
    form->addRow(QStringLiteral("Постконтрастная серия:"), m_contrast);
    layout->addLayout(form);
    m_warning = new QLabel(central);
    m_warning->setWordWrap(true);
    m_warning->setStyleSheet(QStringLiteral("color: #e0a030;"));
    layout->addWidget(m_warning);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_start = new QPushButton(QStringLiteral("Вычесть"), central);
    // Enter starts the chosen pair, wherever the focus is in the window.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto* enter = new QShortcut(QKeySequence(key), central);
        connect(enter, &QShortcut::activated, m_start, [this] {
            if (m_start && m_start->isEnabled())
                m_start->click();
        });
    }
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), central);
    buttons->addWidget(m_start);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    setCentralWidget(central);

    connect(m_native, &QComboBox::currentIndexChanged, this, &CtaSubtractionWindow::updateChoice);
    connect(m_contrast, &QComboBox::currentIndexChanged, this, &CtaSubtractionWindow::updateChoice);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    // Queued: the build replaces the page that holds the button being clicked.
    connect(
        m_start, &QPushButton::clicked, this,
        [this] {
            if (m_native)
                startBuild(analysis::SubtractionSeriesFinder::choose(m_found, m_native->currentIndex(),
                                                                   m_contrast->currentIndex()));
        },
        Qt::QueuedConnection);
    updateChoice();
}

void CtaSubtractionWindow::updateChoice()
{
    const int native = m_native->currentIndex();
    const int contrast = m_contrast->currentIndex();
    QString warning;
    if (native == contrast)
        warning = QStringLiteral("Выберите две разные серии.");
    else if (analysis::SubtractionSeriesFinder::neitherLooksNative(m_found, native, contrast))
        warning = QStringLiteral("Ни одна из выбранных серий не похожа на нативную (без контраста): разность двух "
                                 "контрастных фаз покажет не сосуды, а разницу их контрастирования.");
    m_warning->setText(warning);
    m_warning->setVisible(!warning.isEmpty());
    m_start->setEnabled(native != contrast);
}

void CtaSubtractionWindow::startBuild(const analysis::SubtractionResult& pair)
{
    m_native = m_contrast = nullptr;
    m_warning = nullptr;
    m_start = nullptr;
    auto* central = new QWidget(this);
    central->setStyleSheet(QStringLiteral("background-color: black; color: #cccccc;"));
    auto* layout = new QVBoxLayout(central);
    m_label = new QLabel(QStringLiteral("Строится объём субтракции…\n(%1) минус (%2)").arg(pair.postLabel, pair.preLabel),
                         central);
    // Series descriptions come from the files: never let them be read as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    QFont font = m_label->font();
    font.setPointSizeF(font.pointSizeF() + 2);
    m_label->setFont(font);
    layout->addWidget(m_label);
    setCentralWidget(central);

    const QString title3d = volumeTitle(pair);
    auto* worker = new CtaSubtractionBuildWorker(pair);
    QThread* thread = jobs::makeThread(worker, QStringLiteral("ctaSubtraction"), [worker] { worker->run(); });
    connect(worker, &CtaSubtractionBuildWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
    QPointer<QWidget> owner = parentWidget();
    // The thread deletes the worker as it ends, which can come before this queued handler: the
    // handler reads only the shared outcome. Quitting is already done by the direct connection.
    connect(worker, &CtaSubtractionBuildWorker::finished, this, [this, outcome = worker->outcome, owner, title3d] {
        render::MprVolume volume = std::move(outcome->volume);
        const QString error = outcome->error;
        if (volume.width <= 0 || volume.height <= 0 || volume.depth <= 0) {
            // Shown without a nested event loop; it deletes itself when answered.
            auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8(kTitle),
                                        QStringLiteral("Не удалось построить разностный объём:\n%1")
                                            .arg(error.isEmpty() ? QStringLiteral("неизвестная ошибка") : error),
                                        QMessageBox::Ok, owner);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setTextFormat(Qt::PlainText);
            box->show();
            close();
        } else {
            // Made and shown in two later turns of the event loop, so that neither step holds the
            // loop as long as both together; the progress window hides now and closes once it
            // has handed the 3D window on.
            hide();
            auto ready = std::make_shared<render::MprVolume>(std::move(volume));
            QObject* context = owner ? static_cast<QObject*>(owner.data()) : qApp;
            QPointer<CtaSubtractionWindow> self = this;
            QTimer::singleShot(0, context, [ready, owner, title3d, self] {
                auto* view = new Vrt3DWindow(std::move(*ready), title3d, owner, 0.0, 0.0,
                                             QStringLiteral("Сосуды (контраст)"), QString());
                if (self) {
                    emit self->volumeWindowOpened(view);
                    self->close();
                }
                QTimer::singleShot(0, view, [view] { view->show(); });
            });
        }
    });
    // The program's end raises the stop flag and waits (bounded) for the thread.
    connect(qApp, &QCoreApplication::aboutToQuit, thread, [stop = worker->stop] { *stop = true; },
            Qt::DirectConnection);
    thread->start();
    jobs::deleteWhenFinished(thread, worker);
}

#include "CtaSubtractionWindow.moc"
