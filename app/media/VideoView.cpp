/*
 * Plays a video by keeping a window of decoded pictures and showing the one asked for. showFrame()
 * sets the target; if that picture is held it is displayed at once, otherwise the worker on its
 * own thread is asked to decode further and onFrame() displays it on arrival. The worker decodes
 * forward only, so going back to a dropped picture restarts it under a new generation number, and
 * results of older generations are ignored. Playback is a timer that moves the target one frame
 * on, and only after the previous target has been shown. Export runs apart from all this, on a
 * pool thread that reads the file again.
 */
#include "media/VideoView.h"

#include "dicom/VideoFile.h"
#include "media/VideoDecodeWorker.h"
#include "media/VideoFrameWidget.h"
#include "media/VideoMp4Export.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Pictures decoded ahead of the shown one, and kept behind it when a video is too long to keep.
constexpr int kAhead = 12;
constexpr int kBehind = 8;

QToolButton* controlButton(QWidget* parent, const char* name, QStyle::StandardPixmap icon, const QString& tip)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(parent->style()->standardIcon(icon));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    return b;
}

} // namespace

VideoView::VideoView(const QString& filePath, QWidget* parent)
    : QWidget(parent)
    , m_path(filePath)
    , m_stack(new QStackedWidget(this))
    , m_screen(new VideoFrameWidget(this))
    , m_message(new QLabel(this))
    , m_slider(new QSlider(Qt::Horizontal, this))
    , m_rate(new QSpinBox(this))
    , m_frameLabel(new QLabel(this))
    , m_status(new QLabel(this))
{
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setText(QStringLiteral("Загрузка…"));
    // The page added first is the current one, so the loading text stays up until display() or a
    // failure replaces it.
    m_stack->addWidget(m_message);
    m_stack->addWidget(m_screen);

    m_back = controlButton(this, "videoStepBack", QStyle::SP_MediaSkipBackward, QStringLiteral("Предыдущий кадр"));
    m_play = controlButton(this, "videoPlay", QStyle::SP_MediaPlay, QStringLiteral("Воспроизвести"));
    m_play->setCheckable(true);
    m_forward = controlButton(this, "videoStepForward", QStyle::SP_MediaSkipForward, QStringLiteral("Следующий кадр"));
    m_loop = controlButton(this, "videoLoop", QStyle::SP_BrowserReload, QStringLiteral("Повторять по кругу"));
    m_loop->setCheckable(true);
    m_loop->setChecked(true);
    m_save = new QToolButton(this);
    m_save->setObjectName(QStringLiteral("videoSave"));
    m_save->setText(QStringLiteral("Сохранить MP4…"));
    m_save->setToolTip(QStringLiteral("Сохранить видео в файл MP4"));
    m_rate->setRange(1, 120);
    m_rate->setValue(25);
    m_rate->setSuffix(QStringLiteral(" кадр/сек"));
    m_slider->setObjectName(QStringLiteral("videoSlider"));
    m_slider->setRange(0, 0);
    m_status->setWordWrap(true);
    // Room for the longest count, so that the controls do not shift while playing.
    m_frameLabel->setMinimumWidth(m_frameLabel->fontMetrics().horizontalAdvance(QStringLiteral("Кадр 00000 из 00000")));

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(6, 2, 6, 2);
    for (QToolButton* b : {m_back, m_play, m_forward, m_loop})
        controls->addWidget(b);
    controls->addSpacing(12);
    controls->addWidget(new QLabel(QStringLiteral("Скорость:"), this));
    controls->addWidget(m_rate);
    controls->addSpacing(12);
    controls->addWidget(m_frameLabel);
    controls->addStretch(1);
    controls->addWidget(m_save);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->addWidget(m_stack, 1);
    layout->addWidget(m_slider);
    layout->addLayout(controls);
    layout->addWidget(m_status);

    m_timer.setTimerType(Qt::PreciseTimer);
    // Matches the 25 frames per second put in the spin box, whose signal is not connected yet and
    // so could not set it.
    m_timer.setInterval(40);
    connect(&m_timer, &QTimer::timeout, this, &VideoView::tick);
    connect(m_play, &QToolButton::toggled, this, [this](bool on) { on ? play() : pause(); });
    connect(m_back, &QToolButton::clicked, this, &VideoView::stepBack);
    connect(m_forward, &QToolButton::clicked, this, &VideoView::stepForward);
    // Only a move by the user gets through: updateControls() blocks the slider's signals while it
    // follows playback.
    connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
        if (v != m_current)
            showFrame(v);
    });
    // A timer takes whole milliseconds: 30 frames per second gives 33.
    connect(m_rate, &QSpinBox::valueChanged, this, [this](int fps) {
        m_timer.setInterval(std::max(1, int(std::lround(1000.0 / fps))));
    });
    connect(m_save, &QToolButton::clicked, this, &VideoView::chooseExportFile);

    // Made without a parent because an object with one cannot be moved to another thread. It is
    // deleted through the thread's finished signal instead.
    m_worker = new VideoDecodeWorker(filePath);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    // The worker lives in another thread, so these signals are queued and the handlers run on the
    // GUI thread, where the frame map can be used without a lock.
    connect(m_worker, &VideoDecodeWorker::opened, this, &VideoView::onOpened);
    connect(m_worker, &VideoDecodeWorker::frameReady, this, &VideoView::onFrame);
    connect(m_worker, &VideoDecodeWorker::ended, this, &VideoView::onEnded);
    connect(m_worker, &VideoDecodeWorker::failed, this, &VideoView::onFailed);
    m_thread.setObjectName(QStringLiteral("video decoder"));
    m_thread.start();
    // Set before start is queued, so the worker finds its first goal when it begins.
    m_worker->wanted = kAhead;
    QMetaObject::invokeMethod(m_worker, &VideoDecodeWorker::start, Qt::QueuedConnection);
    updateControls();
}

VideoView::~VideoView()
{
    // The worker stops after the picture it is decoding; its thread then deletes it.
    m_worker->stopping = true;
    // quit() only ends the event loop once the running call returns. The wait is needed because a
    // QThread must not be destroyed while it runs.
    m_thread.quit();
    m_thread.wait();
}

// Until the end has been reached the count is an estimate that received pictures can raise: 100
// declared and 103 received give 103. Afterwards the decoded count rules, even if it is smaller
// than declared.
int VideoView::frameCount() const
{
    return m_ended ? m_count : std::max(m_declared, m_received);
}

// Gives a null image while no picture has been shown.
QImage VideoView::currentPicture() const
{
    return m_frames.value(m_current);
}

bool VideoView::isLooping() const
{
    return m_loop->isChecked();
}

QString VideoView::statusText() const
{
    return m_status->text();
}

void VideoView::setLooping(bool on)
{
    m_loop->setChecked(on);
}

void VideoView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Pictures come scaled to the screen's size from the decoding thread; a bigger screen later
    // asks for bigger ones from then on.
    const qreal dpr = devicePixelRatioF();
    // The wanted size only grows, in device pixels: a screen 800 wide at a ratio of 1.5 asks for
    // 1200. The worker reads it from its own thread, hence the atomic load.
    m_worker->fitWidth = std::max(m_worker->fitWidth.load(), int(m_screen->width() * dpr));
    m_worker->fitHeight = std::max(m_worker->fitHeight.load(), int(m_screen->height() * dpr));
}

// The spin box holds whole numbers, the timer keeps the finer rate. For 12.5 the box shows 13 and
// its signal sets 77 ms, then the last line puts in the right 80 ms; the order of the two matters.
void VideoView::setFrameRate(double fps)
{
    const int rounded = std::clamp(int(std::lround(fps)), m_rate->minimum(), m_rate->maximum());
    m_rate->setValue(rounded);
    m_timer.setInterval(std::max(1, int(std::lround(1000.0 / fps))));
}

// The frame time from the file goes before the rate found in the stream; with neither, the default
// of 25 stays. showFrame(0) makes the first picture the target, so onFrame() displays it when it
// comes.
void VideoView::onOpened(QSize size, int declaredFrames, double frameTimeMs, double streamFrameRate)
{
    m_videoSize = size;
    m_declared = std::max(0, declaredFrames);
    if (frameTimeMs > 0.0)
        setFrameRate(1000.0 / frameTimeMs);
    else if (streamFrameRate > 0.0)
        setFrameRate(streamFrameRate);
    showFrame(0);
    updateControls();
}

void VideoView::onFrame(int generation, int index, const QImage& picture)
{
    // Pictures sent before a restart may still be in the queue; their generation number gives them
    // away.
    if (generation != m_generation)
        return;
    m_received = std::max(m_received, index + 1);
    // Decided at the first picture, from the declared count times its size. Pictures of 1024 x 768
    // at 4 bytes per pixel take 3 MiB, so 85 of them fit into the 256 MiB and 86 do not. An
    // undeclared length counts as too long.
    if (m_frames.isEmpty() && m_keptBytes == 0)
        m_keepAll = m_declared > 0 && qint64(m_declared) * picture.sizeInBytes() <= kKeepBytes;
    // After a restart, pictures still held arrive a second time; skipping them keeps the byte
    // total true.
    if (!m_frames.contains(index)) {
        m_frames.insert(index, picture);
        m_keptBytes += picture.sizeInBytes();
    }
    // Other pictures are merely stored ahead. Trimming follows the display, so it works from the
    // new position.
    if (index == m_target)
        display(index);
    dropFarFrames();
}

// Trims only behind the shown frame; how far ahead pictures pile up is limited by what the worker
// is asked for. The budget is checked even when everything was expected to fit, because pictures
// can grow with the screen.
void VideoView::dropFarFrames()
{
    if (m_keepAll && m_keptBytes <= kKeepBytes)
        return;
    // Past the budget, only the frames around the shown one stay.
    m_keepAll = false;
    // The lower of shown and wanted frame counts: with 100 shown and 40 awaited, everything from
    // 32 on stays, so the run-up to 40 is not dropped on arrival.
    const int from = std::max(0, std::min(m_current, m_target) - kBehind);
    for (auto it = m_frames.begin(); it != m_frames.end();) {
        if (it.key() < from) {
            // The size is taken off before erase(), which destroys the image and returns the next
            // position.
            m_keptBytes -= it.value().sizeInBytes();
            it = m_frames.erase(it);
        } else {
            ++it;
        }
    }
}

// May come again after each restart, so the message is composed only if no error is recorded yet.
void VideoView::onEnded(int generation, int count)
{
    if (generation != m_generation)
        return;
    m_ended = true;
    m_count = count;
    // The wanted frame may lie past the real end: with 100 declared, 90 decoded and 95 awaited,
    // frame 89 is shown instead.
    if (m_target >= count && count > 0)
        showFrame(count - 1);
    // A stream cut short still plays what it has; the user learns that the rest is missing.
    if (count < m_declared && m_error.isEmpty()) {
        m_error = dicom::video::failureText(
            QStringLiteral("поток обрывается после кадра %1 из %2 объявленных").arg(count).arg(m_declared));
        m_status->setText(m_error);
    }
    updateControls();
}

void VideoView::onFailed(const QString& text)
{
    m_error = text;
    if (m_current < 0) {
        // Nothing to show: the reason takes the picture's place.
        m_timer.stop();
        m_message->setText(text);
        m_stack->setCurrentWidget(m_message);
        // Marks the count as known to be zero, and markReady() lets anyone waiting for the view go
        // on despite the failure.
        m_ended = true;
        m_count = 0;
        updateControls();
        markReady();
        return;
    }
    // The frames decoded before the damage stay playable.
    m_status->setText(text);
    m_ended = true;
    m_count = m_received;
    // A target that will not come any more is given up. Otherwise tick() would wait for it forever
    // and playback could not loop or stop.
    if (m_target >= m_count)
        m_target = m_current;
    updateControls();
}

// The signal goes out once in the view's life, at the first picture shown or at a failure before
// it.
void VideoView::markReady()
{
    if (m_ready)
        return;
    m_ready = true;
    emit ready();
}

// The caller makes sure that the picture is held. Making target and current equal is what allows
// tick() to move on, and each picture shown pushes the decoding goal 12 frames past it.
void VideoView::display(int index)
{
    m_current = index;
    m_target = index;
    m_screen->setPicture(m_frames.value(index));
    m_stack->setCurrentWidget(m_screen);
    requestUpTo(index + kAhead);
    updateControls();
    emit frameShown(index);
    markReady();
}

// The goal only rises here, and the worker is woken only when it does, so repeated requests for
// the same range cost nothing. Lowering it is left to the restart in showFrame().
void VideoView::requestUpTo(int index)
{
    if (index > m_worker->wanted.load()) {
        m_worker->wanted = index;
        QMetaObject::invokeMethod(m_worker, &VideoDecodeWorker::pump, Qt::QueuedConnection);
    }
}

void VideoView::showFrame(int index)
{
    if (m_videoSize.isEmpty() && m_current < 0 && index > 0)
        return; // not opened yet
    const int count = frameCount();
    // With no count known yet, the upper limit leaves room for adding kAhead without overflowing
    // an int.
    index = std::clamp(index, 0, count > 0 ? count - 1 : INT_MAX - kAhead - 1);
    // Set before the lookup, so a picture that is not held yet is displayed by onFrame() as soon
    // as it arrives.
    m_target = index;
    if (m_frames.contains(index)) {
        display(index);
        return;
    }
    if (index < m_received) {
        // Decoded once and let go: decode again from the first picture.
        ++m_generation;
        // Starting from zero again keeps a further jump during this run from causing another
        // restart for pictures that are still to come. m_ended and m_count stay as they are, since
        // the length does not change. The goal must be lowered before the restart is queued.
        m_received = 0;
        m_worker->wanted = index + kAhead;
        QMetaObject::invokeMethod(m_worker, "restart", Qt::QueuedConnection, Q_ARG(int, m_generation));
        return;
    }
    requestUpTo(index + kAhead);
}

void VideoView::tick()
{
    if (m_target != m_current)
        return; // the next picture has not come yet: the player waits for it, it skips nothing
    const int next = m_current + 1;
    // The end is trusted only once decoding has reached it, not by the declared count. A single
    // picture is not looped; it pauses.
    if (m_ended && next >= m_count) {
        if (isLooping() && m_count > 1) {
            showFrame(0);
        } else {
            pause();
        }
        return;
    }
    showFrame(next);
}

void VideoView::play()
{
    if (m_current < 0)
        return;
    // Play at the last frame starts over instead of stopping at the next tick.
    if (m_ended && m_current >= m_count - 1)
        showFrame(0);
    m_timer.start();
    updateControls();
}

void VideoView::pause()
{
    m_timer.stop();
    updateControls();
}

void VideoView::stepForward()
{
    pause();
    if (m_ended && m_current + 1 >= m_count)
        return;
    // Counts from the awaited frame if that is further on, so quick clicks add up: with 10 shown
    // and 11 awaited, the next click asks for 12.
    showFrame(std::max(m_current, m_target) + 1);
}

void VideoView::stepBack()
{
    pause();
    // Counts from the shown frame, which also drops a pending jump ahead: with 10 shown and 14
    // awaited, the target becomes 9.
    showFrame(std::max(0, m_current - 1));
}

// Brings all controls in line with the state. Signals are blocked because setting the play button
// would call play() or pause(), which end up here again, and setting the slider's range or value
// would ask for a frame.
void VideoView::updateControls()
{
    const bool shown = m_current >= 0;
    {
        const QSignalBlocker block(m_play);
        m_play->setChecked(m_timer.isActive());
        m_play->setIcon(style()->standardIcon(m_timer.isActive() ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
        m_play->setToolTip(m_timer.isActive() ? QStringLiteral("Пауза") : QStringLiteral("Воспроизвести"));
    }
    for (QWidget* w : std::initializer_list<QWidget*>{m_play, m_back, m_forward, m_slider, m_save})
        w->setEnabled(shown);
    const int count = frameCount();
    {
        const QSignalBlocker block(m_slider);
        m_slider->setRange(0, std::max(0, count - 1));
        m_slider->setValue(std::max(0, m_current));
    }
    // Frames are numbered from 0 inside and from 1 for the user.
    m_frameLabel->setText(shown ? QStringLiteral("Кадр %1 из %2").arg(m_current + 1).arg(count) : QString());
}

void VideoView::chooseExportFile()
{
    // Only the last suffix is replaced: a.b.dcm suggests a.b.mp4.
    const QString suggested = QFileInfo(m_path).completeBaseName() + QStringLiteral(".mp4");
    const QString start = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить видео как MP4"),
                                                      QDir(start).filePath(suggested),
                                                      QStringLiteral("Видео MP4 (*.mp4)"));
    if (!path.isEmpty())
        exportTo(path);
}

void VideoView::exportTo(const QString& path)
{
    m_save->setEnabled(false);
    m_status->setText(QStringLiteral("Сохранение в MP4…"));
    // A child of the view: if the view is closed first, the watcher goes with it and the handler
    // below is not called.
    auto* watcher = new QFutureWatcher<videomp4::Result>(this);
    connect(watcher, &QFutureWatcher<videomp4::Result>::finished, this, [this, watcher, path] {
        const videomp4::Result r = watcher->result();
        watcher->deleteLater();
        m_save->setEnabled(m_current >= 0);
        QString text;
        if (!r.ok)
            text = QStringLiteral("Видео не сохранено в MP4: %1").arg(r.error);
        else if (r.method == videomp4::Method::StreamCopy)
            text = QStringLiteral("Сохранено в %1 без перекодирования.").arg(QDir::toNativeSeparators(path));
        else
            text = QStringLiteral("Сохранено в %1 (перекодировано в H.264).").arg(QDir::toNativeSeparators(path));
        m_status->setText(text);
        emit exportFinished(r.ok, text);
    });
    const QString source = m_path;
    // Set after the connection, so a quick finish is not missed. The task holds copies of both
    // paths and no pointer to the view, so it can outlive it.
    watcher->setFuture(QtConcurrent::run([source, path] { return videomp4::saveFile(source, path); }));
}
