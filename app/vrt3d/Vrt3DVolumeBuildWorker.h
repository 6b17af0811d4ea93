#pragma once
// The 3D window's volume build, run on a thread of its own. The result travels in the signal, so
// the window never reads the worker's memory and a closed window simply never receives it.

#include "render/MprVolume.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class Vrt3DVolumeBuildWorker : public QObject
{
    Q_OBJECT
public:
    Vrt3DVolumeBuildWorker(QList<render::MprSliceInput> inputs, render::SourceOrientation orientation);

public slots:
    void run();

signals:
    void finished(std::shared_ptr<const render::MprVolume> volume, const QString& errorMessage);

private:
    QList<render::MprSliceInput> m_inputs;
    render::SourceOrientation m_orientation;
};
