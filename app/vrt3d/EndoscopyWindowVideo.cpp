// The fly-through video: the camera moves sample by sample, each endoscopic frame (with the
// reference panel beside it) goes into an H.264 MP4 file. One frame per event-loop turn, driven
// by a zero-interval timer, so the progress dialog and the window stay responsive without a
// nested event loop. A frame is drawn by the rasteriser's threads while the GUI thread encodes
// the one before it.
#include "vrt3d/EndoscopyWindow.h"

#include "output/Mp4VideoWriter.h"
#include "vrt3d/D3DVolumeRenderWidget.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>

#include <cmath>


// Asks for the range, speed and layout of a fly-through, then records it frame by frame into an
// MP4 file. The two dialogs are window-modal and lead to startRecording, which puts all state into
// m_recordingState and starts a timer. Each turn of recordNextFrame requests a new picture and
// encodes the previous one; takeRecordedPicture composes the new one and restarts the timer.
// Success, failure and cancelling all end in finishRecording. The state can vanish during a
// callback or event processing, so its serial number is compared before it is used again.
void EndoscopyWindow::recordFlythroughVideo()
{
    if (m_samples.size() < 2 || m_recording)
        return;
    if (!m_view->isDeviceReady()) {
        showBox(true, QStringLiteral("Запись видео требует видеокарты с OpenGL 3.3."));
        return;
    }
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Видео пролёта"));
    dialog->setWindowModality(Qt::WindowModal);
    auto* form = new QFormLayout(dialog);
    auto* what = new QWidget(dialog);
    auto* whatRow = new QHBoxLayout(what);
    whatRow->setContentsMargins(0, 0, 0, 0);
    auto* whole = new QRadioButton(QStringLiteral("весь маршрут"), what);
    auto* fromHere = new QRadioButton(QStringLiteral("от текущего места до конца"), what);
    whole->setChecked(true);
    whatRow->addWidget(whole);
    whatRow->addWidget(fromHere);
    form->addRow(QStringLiteral("Что записать:"), what);
    auto* speed = new QSpinBox(dialog);
    speed->setRange(2, 100);
    speed->setSuffix(QStringLiteral(" мм/с"));
    // QSpinBox limits the preset to its range, so a flight speed outside 2 to 100 starts at the
    // nearest bound.
    speed->setValue(int(std::lround(render::flightSpeedMmPerSecond(m_speedIndex))));
    form->addRow(QStringLiteral("Скорость:"), speed);
    auto* slices = new QCheckBox(QStringLiteral("справа — срезы с положением камеры"), dialog);
    slices->setChecked(true);
    form->addRow(QString(), slices);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* record = new QPushButton(QStringLiteral("Записать…"), dialog);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), dialog);
    buttons->addWidget(record);
    buttons->addWidget(cancel);
    form->addRow(buttons);
    connect(record, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(dialog, &QDialog::accepted, this, [this, speed, fromHere, slices] {
        // The choices are copied out now, because this dialog and its widgets are deleted on
        // closing, while the file dialog answers later.
        const double mmPerSecond = speed->value();
        const bool fromCurrent = fromHere->isChecked();
        const bool withSlices = slices->isChecked();
        auto* save = new QFileDialog(this, QStringLiteral("Сохранить видео"),
                                     QDir::home().filePath(QStringLiteral("endoscopy_%1.mp4").arg(
                                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")))),
                                     QStringLiteral("Видео MP4 (*.mp4)"));
        save->setAttribute(Qt::WA_DeleteOnClose);
        save->setAcceptMode(QFileDialog::AcceptSave);
        save->setWindowModality(Qt::WindowModal);
        connect(save, &QFileDialog::fileSelected, this, [this, mmPerSecond, fromCurrent, withSlices](const QString& p) {
            if (!p.isEmpty())
                startRecording(p, mmPerSecond, fromCurrent, withSlices);
        });
        save->open();
    });
    dialog->open();
}

void EndoscopyWindow::startRecording(const QString& path, double speedMmPerSecond, bool fromCurrent, bool withSlices)
{
    // Checked again because the path or the recording state may have changed while the dialogs
    // were open.
    if (m_samples.size() < 2 || m_recording)
        return;
    // The flight must stop, since it would move the same slider that the recording sets for each
    // frame.
    releaseFlightButtons();
    m_flightTimer->stop();
    auto r = std::make_unique<Recording>();
    r->path = path;
    r->samples = int(m_samples.size());
    // finishRecording puts the slider back to this value.
    r->rememberedSlider = m_positionSlider->value();
    r->plan = render::planFlythrough(r->samples, m_positionSlider->maximum(), m_positionSlider->value(), fromCurrent,
                                     speedMmPerSecond, m_stepLength);
    r->withSlices = withSlices && m_panel;
    r->progress = new QProgressDialog(QStringLiteral("Запись видео…"), QStringLiteral("Отмена"), 0, r->plan.frames, this);
    r->progress->setWindowModality(Qt::WindowModal);
    r->progress->setMinimumDuration(0);
    // Otherwise the dialog would reset and hide itself on reaching the last frame, while that
    // frame still has to be encoded.
    r->progress->setAutoClose(false);
    r->progress->setAutoReset(false);
    r->progress->setValue(0);
    r->progress->show();
    connect(r->progress, &QProgressDialog::canceled, this, &EndoscopyWindow::cancelRecording);
    r->timer = new QTimer(this);
    r->timer->setInterval(0);
    connect(r->timer, &QTimer::timeout, this, &EndoscopyWindow::recordNextFrame);
    static quint64 recordings = 0;
    // Tells this recording from an earlier one whose capture callback arrives late.
    r->serial = ++recordings;
    m_recording = true;
    m_recordingState = std::move(r);
    // Started only after the state is in place, because recordNextFrame dereferences
    // m_recordingState without a check.
    m_recordingState->timer->start();
}

// Does nothing when the recording has already ended and its state is gone.
void EndoscopyWindow::cancelRecording()
{
    if (m_recordingState)
        finishRecording(QString(), true);
}

void EndoscopyWindow::recordNextFrame()
{
    Recording& r = *m_recordingState;
    if (r.capturing)
        return;
    r.timer->stop(); // started again when this frame's picture is in
    // The frame made last is encoded while the rasteriser draws the next one.
    const QImage previous = std::move(r.composed);
    r.composed = QImage();
    // After the last capture no new one is requested, and the turn only has the leftover picture
    // to write.
    if (r.frame < r.plan.frames) {
        m_positionSlider->setValue(r.plan.sliderValueOf(r.frame, r.samples));
        // The panel is grabbed after the slider is set, so its markers belong to the same camera
        // position as the frame.
        r.panel = r.withSlices ? m_panel->grab().toImage() : QImage();
        r.capturing = true;
        const quint64 serial = r.serial;
        // The callback captures the serial number and not a reference to the state, so a picture
        // arriving after a cancel or in a newer recording is dropped.
        m_view->captureFrame([this, serial](const QImage& picture) {
            if (m_recordingState && m_recordingState->serial == serial && m_recordingState->capturing)
                takeRecordedPicture(picture);
        });
        // The callback may have ended the recording, leaving r dangling. From here on the state is
        // reached through m_recordingState.
        if (!m_recordingState || m_recordingState->serial != serial)
            return; // ended from within
    }
    QString error;
    // The first turn has no previous picture and writes nothing. A failed write ends the
    // recording, and a capture still under way is then ignored by its callback.
    if (!previous.isNull() && !writeRecordedFrame(previous, &error)) {
        finishRecording(error, false);
        return;
    }
    if (m_recordingState->frame >= m_recordingState->plan.frames && !m_recordingState->capturing) {
        QString closeError;
        const bool closed = m_recordingState->writer.close(&closeError);
        finishRecording(closed ? QString() : closeError, false);
    }
}

void EndoscopyWindow::takeRecordedPicture(QImage picture)
{
    Recording& r = *m_recordingState;
    r.capturing = false;
    if (picture.isNull()) {
        finishRecording(QStringLiteral("не удалось получить кадр с видеокарты"), false);
        return;
    }
    // The picture is made square, with its side derived from its width.
    const int side = render::flythroughSide(picture.width());
    if (picture.width() != side)
        picture = picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage image = picture;
    if (r.withSlices) {
        // The panel is scaled to the height of the frame and set to its right: with a side of 720,
        // a 400 x 900 panel becomes 320 x 720 and the frame 1040 x 720.
        const QImage panel = r.panel.scaledToHeight(side, Qt::SmoothTransformation);
        image = QImage(side + panel.width(), side, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.drawImage(0, 0, picture);
        painter.drawImage(side, 0, panel);
    }
    r.composed = image;
    ++r.frame;
    // The serial number is copied before setValue, because r may no longer exist when that call
    // returns.
    const quint64 serial = r.serial;
    if (r.progress)
        r.progress->setValue(r.frame); // a modal dialog takes a turn of events here: a cancel may end it
    if (m_recordingState && m_recordingState->serial == serial)
        m_recordingState->timer->start();
}

bool EndoscopyWindow::writeRecordedFrame(QImage image, QString* error)
{
    Recording& r = *m_recordingState;
    // The file is opened with the first picture, since the frame size is not known earlier.
    if (!r.opened) {
        // Clears the lowest bit to make the size even, as H.264 with 4:2:0 colour needs: 1281
        // becomes 1280.
        r.width = image.width() & ~1;
        r.height = image.height() & ~1;
        // The 25 frames per second given here must agree with the division by 25.0 in
        // finishRecording's message.
        if (!r.writer.open(r.path, r.width, r.height, 25, 4 * r.width * r.height, error))
            return false;
        r.opened = true;
    }
    // The first frame fixes the size for the whole file. Larger frames are cropped at the right
    // and bottom, and smaller ones are padded by QImage::copy.
    if (image.width() != r.width || image.height() != r.height)
        image = image.copy(0, 0, r.width, r.height);
    if (image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    if (!r.writer.writeFrame(image, error)) {
        // The writer that was opened still finishes the file; the warning names the cause.
        r.writer.close();
        return false;
    }
    return true;
}

void EndoscopyWindow::finishRecording(const QString& error, bool cancelled)
{
    // The state is moved out first, so a nested call finds nothing and returns, and the other
    // methods already see the recording as ended.
    std::unique_ptr<Recording> r = std::move(m_recordingState);
    if (!r)
        return;
    r->timer->stop();
    // Deletion is deferred because this method can be running inside the timer's own timeout
    // signal.
    r->timer->deleteLater();
    m_recording = false;
    if (r->progress) {
        // Closing a QProgressDialog emits canceled, so it is disconnected first to keep
        // cancelRecording from being called.
        disconnect(r->progress, nullptr, this, nullptr);
        r->progress->close();
        r->progress->deleteLater();
    }
    // The values needed for the messages are copied out before the state is destroyed.
    const QString path = r->path;
    const int frames = r->plan.frames;
    const int remembered = r->rememberedSlider;
    // A cancelled writer is abandoned unclosed: only its unfinished temporary file goes, and a
    // file the user had under that name stays.
    r.reset();
    m_positionSlider->setValue(remembered);
    if (cancelled) {
        emit videoFinished(false, true, QString());
        return;
    }
    if (error.isEmpty()) {
        const QString message = QStringLiteral("Видео сохранено: %1 (%2 с)")
                                    .arg(QDir::toNativeSeparators(path))
                                    .arg(frames / 25.0, 0, 'f', 1);
        statusBar()->showMessage(message, 8000);
        emit videoFinished(true, false, message);
    } else {
        showBox(true, QStringLiteral("Видео не записано: %1").arg(error));
        emit videoFinished(false, false, error);
    }
}
