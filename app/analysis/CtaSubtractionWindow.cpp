#include "analysis/CtaSubtractionWindow.h"

#include "analysis/CtaSubtractionBuilder.h"
#include "services/backgroundwork.h"
#include "vrt3d/Vrt3DWindow.h"
#include "widgets/windowsize.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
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
    explicit CtaSubtractionBuildWorker(const render::SubtractionResult& pair) : pair(pair) {}

    render::SubtractionResult pair;
    std::shared_ptr<CtaSubtractionOutcome> outcome = std::make_shared<CtaSubtractionOutcome>();
    // Raised when the program quits: the build stops at its next group of slices.
    std::shared_ptr<std::atomic_bool> stop = std::make_shared<std::atomic_bool>(false);

signals:
    void finished();

public slots:
    void run()
    {
        outcome->volume = render::CtaSubtractionBuilder::build(pair.preContrast, pair.postContrast, &outcome->error,
                                                               stop.get());
        emit finished();
    }
};

QString CtaSubtractionWindow::volumeTitle(const render::SubtractionResult& pair)
{
    const QString title = pair.orderApproximate
                              ? QStringLiteral("Субтракция КТ-ангиографии — %1 минус %2 (порядок фаз определён приблизительно)")
                              : QStringLiteral("Субтракция КТ-ангиографии — %1 минус %2");
    return title.arg(pair.postLabel, pair.preLabel);
}

CtaSubtractionWindow::CtaSubtractionWindow(const render::SubtractionResult& pair, QWidget* parent)
    : QMainWindow(parent)
{
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromUtf8(kTitle));
    windowsize::resizeWithinScreen(this, 480, 260);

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
    auto* thread = new QThread; // nobody's child: closing the window must not destroy it running
    auto* worker = new CtaSubtractionBuildWorker(pair);
    worker->moveToThread(thread);
    connect(worker, &CtaSubtractionBuildWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
    connect(thread, &QThread::started, worker, &CtaSubtractionBuildWorker::run);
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
        } else {
            // Made and shown in two later turns of the event loop, so that neither step holds the
            // loop as long as both together; the progress window goes now.
            hide();
            auto ready = std::make_shared<render::MprVolume>(std::move(volume));
            QObject* context = owner ? static_cast<QObject*>(owner.data()) : qApp;
            QTimer::singleShot(0, context, [ready, owner, title3d] {
                auto* view = new Vrt3DWindow(std::move(*ready), title3d, owner, 0.0, 0.0,
                                             QStringLiteral("Сосуды (контраст)"), QString());
                QTimer::singleShot(0, view, [view] { view->show(); });
            });
        }
        close();
    });
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The program's end raises the stop flag and waits (bounded) for the thread.
    connect(qApp, &QCoreApplication::aboutToQuit, thread, [stop = worker->stop] { *stop = true; },
            Qt::DirectConnection);
    backgroundwork::remember(thread);
    thread->start();
}

#include "CtaSubtractionWindow.moc"
