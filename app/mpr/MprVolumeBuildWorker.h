#pragma once
// Builds (or takes from the cache) the MPR volume of a series on a worker thread. The result
// travels in the signal, so the window never reaches into the worker, and a window closed
// during the build simply never receives it.

#include "render/MprVolume.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <memory>

// The viewports show 32-bit pixels: pictures are converted where they are cut, on a worker or
// the pool, not one after another on the GUI thread.
inline QImage mprDisplayPicture(QImage picture)
{
    if (picture.format() == QImage::Format_Grayscale8)
        return picture.convertToFormat(QImage::Format_RGB32);
    return picture;
}

// The window a volume opens with: the one asked for, else the volume's whole range.
void mprInitialWindow(const render::MprVolume& volume, double askedCenter, double askedWidth, double* center,
                      double* width);

// The axial, coronal and sagittal planes through the volume's middle voxel under the opening
// window, cut beside the build so that the window need not cut them on the GUI thread.
struct MprFirstPlanes {
    double center = 0.0;
    double width = 0.0;
    std::array<QImage, 3> pictures;
};

class MprVolumeBuildWorker : public QObject {
    Q_OBJECT
public:
    MprVolumeBuildWorker(QList<render::MprSliceInput> inputs, render::SourceOrientation orientation)
        : m_inputs(std::move(inputs)), m_orientation(orientation)
    {
    }

    void setOpeningWindow(double center, double width)
    {
        m_center = center;
        m_width = width;
    }

public slots:
    void run();

signals:
    // Sent just before finished when the volume was built.
    void firstPlanesCut(const MprFirstPlanes& planes);
    void finished(std::shared_ptr<const render::MprVolume> volume, const QString& error);

private:
    QList<render::MprSliceInput> m_inputs;
    render::SourceOrientation m_orientation;
    double m_center = 0.0, m_width = 0.0;
};
