#include "media/VideoDecodeWorker.h"

#include "dicom/VideoFile.h"
#include "media/VideoDecoder.h"

#include <QMetaObject>

VideoDecodeWorker::VideoDecodeWorker(const QString& filePath)
    : m_path(filePath)
{
}

VideoDecodeWorker::~VideoDecodeWorker() = default;

void VideoDecodeWorker::start()
{
    dicom::VideoObject object = dicom::video::readFile(m_path);
    if (!object.ok) {
        emit failed(object.error);
        return;
    }
    m_stream = std::move(object.stream);
    m_codec = object.codec;
    if (!openDecoder())
        return;
    emit opened(m_decoder->size(), object.frames, object.frameTimeMs, m_decoder->streamFrameRate());
    queuePump();
}

void VideoDecodeWorker::restart(int generation)
{
    if (m_stream.isEmpty())
        return;
    m_generation = generation;
    m_next = 0;
    m_done = false;
    if (!openDecoder())
        return;
    queuePump();
}

bool VideoDecodeWorker::openDecoder()
{
    m_decoder = std::make_unique<VideoDecoder>();
    QString why;
    if (m_decoder->open(m_stream, m_codec, &why))
        return true;
    m_decoder.reset();
    emit failed(dicom::video::failureText(why));
    return false;
}

void VideoDecodeWorker::queuePump()
{
    if (m_pumpQueued)
        return;
    m_pumpQueued = true;
    QMetaObject::invokeMethod(this, &VideoDecodeWorker::pump, Qt::QueuedConnection);
}

void VideoDecodeWorker::pump()
{
    m_pumpQueued = false;
    if (stopping.load() || !m_decoder || m_done || m_next > wanted.load())
        return;
    QImage picture;
    QString why;
    if (m_decoder->next(&picture, &why, QSize(fitWidth.load(), fitHeight.load()))) {
        emit frameReady(m_generation, m_next++, picture);
        queuePump();
        return;
    }
    m_done = true;
    if (!why.isEmpty())
        emit failed(dicom::video::failureText(why));
    else
        emit ended(m_generation, m_next);
}
