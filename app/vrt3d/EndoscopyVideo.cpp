#include "vrt3d/EndoscopyVideo.h"

#include "vrt3d/GlVolumeRenderWidget.h"
#include "vrt3d/EndoscopyNavigation.h"
#include "vrt3d/EndoscopyReferencePanel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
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
#include <QTimer>

#include <cmath>

EndoscopyVideo::EndoscopyVideo(const EndoscopyScene& scene, EndoscopyNavigation* navigation,
                               GlVolumeRenderWidget* view, EndoscopyReferencePanel* panel, QWidget* dialogParent)
    : m_scene(scene), m_navigation(navigation), m_view(view), m_panel(panel), m_dialogParent(dialogParent)
{
}

EndoscopyVideo::~EndoscopyVideo()
{
    if (m_recording)
        finishRecording(QString(), true);
}

void EndoscopyVideo::recordFlythroughVideo()
{
    if (m_navigation->samples().size() < 2 || m_recording)
        return;
    if (!m_view->isDeviceReady()) {
        endoscopyui::showBox(m_dialogParent, m_scene.title, true,
                             QStringLiteral("Запись видео требует видеокарты с OpenGL 3.3."));
        return;
    }
    auto* dialog = new QDialog(m_dialogParent);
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
    speed->setValue(int(std::lround(analysis::flightSpeedMmPerSecond(m_navigation->speedIndex()))));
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
        const double mmPerSecond = speed->value();
        const bool fromCurrent = fromHere->isChecked();
        const bool withSlices = slices->isChecked();
        auto* save = new QFileDialog(m_dialogParent, QStringLiteral("Сохранить видео"),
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

void EndoscopyVideo::startRecording(const QString& path, double speedMmPerSecond, bool fromCurrent, bool withSlices)
{
    if (m_navigation->samples().size() < 2 || m_recording)
        return;
    m_navigation->stopFlight();
    QSlider* slider = m_navigation->positionSlider();
    auto r = std::make_unique<Recording>();
    r->path = path;
    r->samples = int(m_navigation->samples().size());
    r->rememberedSlider = slider->value();
    r->plan = analysis::planFlythrough(r->samples, slider->maximum(), slider->value(), fromCurrent, speedMmPerSecond,
                                     m_navigation->stepLength());
    r->withSlices = withSlices && m_panel;
    r->progress = new QProgressDialog(QStringLiteral("Запись видео…"), QStringLiteral("Отмена"), 0, r->plan.frames,
                                      m_dialogParent);
    r->progress->setWindowModality(Qt::WindowModal);
    r->progress->setMinimumDuration(0);
    r->progress->setAutoClose(false);
    r->progress->setAutoReset(false);
    r->progress->setValue(0);
    r->progress->show();
    connect(r->progress, &QProgressDialog::canceled, this, &EndoscopyVideo::cancelRecording);
    r->timer = new QTimer(this);
    r->timer->setInterval(0);
    connect(r->timer, &QTimer::timeout, this, &EndoscopyVideo::recordNextFrame);
    static quint64 recordings = 0;
    r->serial = ++recordings;
    m_recording = std::move(r);
    m_recording->timer->start();
}

void EndoscopyVideo::cancelRecording()
{
    if (m_recording)
        finishRecording(QString(), true);
}

void EndoscopyVideo::recordNextFrame()
{
    Recording& r = *m_recording;
    if (r.capturing)
        return;
    r.timer->stop(); // started again when this frame's picture is in
    // The frame made last is encoded while the rasteriser draws the next one.
    const QImage previous = std::move(r.composed);
    r.composed = QImage();
    if (r.frame < r.plan.frames) {
        m_navigation->positionSlider()->setValue(r.plan.sliderValueOf(r.frame, r.samples));
        r.panel = r.withSlices ? m_panel->grab().toImage() : QImage();
        r.capturing = true;
        const quint64 serial = r.serial;
        m_view->captureFrame([this, serial](const QImage& picture) {
            if (m_recording && m_recording->serial == serial && m_recording->capturing)
                takeRecordedPicture(picture);
        });
        if (!m_recording || m_recording->serial != serial)
            return; // ended from within
    }
    QString error;
    if (!previous.isNull() && !writeRecordedFrame(previous, &error)) {
        finishRecording(error, false);
        return;
    }
    if (m_recording->frame >= m_recording->plan.frames && !m_recording->capturing) {
        QString closeError;
        const bool closed = m_recording->writer.close(&closeError);
        finishRecording(closed ? QString() : closeError, false);
    }
}

void EndoscopyVideo::takeRecordedPicture(QImage picture)
{
    Recording& r = *m_recording;
    r.capturing = false;
    if (picture.isNull()) {
        finishRecording(QStringLiteral("не удалось получить кадр с видеокарты"), false);
        return;
    }
    const int side = analysis::flythroughSide(picture.width());
    if (picture.width() != side)
        picture = picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage image = picture;
    if (r.withSlices) {
        const QImage panel = r.panel.scaledToHeight(side, Qt::SmoothTransformation);
        image = QImage(side + panel.width(), side, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.drawImage(0, 0, picture);
        painter.drawImage(side, 0, panel);
    }
    r.composed = image;
    ++r.frame;
    const quint64 serial = r.serial;
    if (r.progress)
        r.progress->setValue(r.frame); // a modal dialog takes a turn of events here: a cancel may end it
    if (m_recording && m_recording->serial == serial)
        m_recording->timer->start();
}

bool EndoscopyVideo::writeRecordedFrame(QImage image, QString* error)
{
    Recording& r = *m_recording;
    if (!r.opened) {
        r.width = image.width() & ~1;
        r.height = image.height() & ~1;
        if (!r.writer.open(r.path, r.width, r.height, 25, 4 * r.width * r.height, error))
            return false;
        r.opened = true;
    }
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

void EndoscopyVideo::finishRecording(const QString& error, bool cancelled)
{
    std::unique_ptr<Recording> r = std::move(m_recording);
    if (!r)
        return;
    r->timer->stop();
    r->timer->deleteLater();
    if (r->progress) {
        disconnect(r->progress, nullptr, this, nullptr);
        r->progress->close();
        r->progress->deleteLater();
    }
    const QString path = r->path;
    const int frames = r->plan.frames;
    const int remembered = r->rememberedSlider;
    // A cancelled writer is abandoned unclosed: only its unfinished temporary file goes, and a
    // file the user had under that name stays.
    r.reset();
    m_navigation->positionSlider()->setValue(remembered);
    if (cancelled) {
        emit videoFinished(false, true, QString());
        return;
    }
    if (error.isEmpty()) {
        const QString message = QStringLiteral("Видео сохранено: %1 (%2 с)")
                                    .arg(QDir::toNativeSeparators(path))
                                    .arg(frames / 25.0, 0, 'f', 1);
        emit statusMessage(message, 8000);
        emit videoFinished(true, false, message);
    } else {
        endoscopyui::showBox(m_dialogParent, m_scene.title, true, QStringLiteral("Видео не записано: %1").arg(error));
        emit videoFinished(false, false, error);
    }
}
