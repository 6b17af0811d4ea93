#pragma once
// Builds (or takes from the cache) the MPR volume of a series on a worker thread. The result
// travels in the signal, so the window never reaches into the worker, and a window closed
// during the build simply never receives it.

#include "render/MprVolume.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class MprVolumeBuildWorker : public QObject {
    Q_OBJECT
public:
    MprVolumeBuildWorker(QList<render::MprSliceInput> inputs, render::SourceOrientation orientation)
        : m_inputs(std::move(inputs)), m_orientation(orientation)
    {
    }

public slots:
    void run();

signals:
    void finished(std::shared_ptr<const render::MprVolume> volume, const QString& error);

private:
    QList<render::MprSliceInput> m_inputs;
    render::SourceOrientation m_orientation;
};
