#pragma once
// The pictures of the endoscopy window's reference panel: the slice through the camera in the
// chosen plane (axial, coronal, sagittal or across the path) with the camera marker, and the
// coronal overview with the path marker. Slices are rendered from the scene's render volume with
// its grey window and cached by index; scrolling shows other slices until the camera moves.

#include "vrt3d/EndoscopyReferencePanel.h"
#include "vrt3d/EndoscopyScene.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QVector3D>

class EndoscopyReferenceSlices
{
public:
    EndoscopyReferenceSlices(const EndoscopyScene& scene, EndoscopyReferencePanel* panel);

    int plane() const { return m_plane; }
    // The slice, markers and overview for the camera at sample `index` of the path.
    void showCamera(int index, const render::EndoscopyPathSample& sample, const QList<QPointF>& overviewPath);
    // Another slice of the current (axis) plane; the camera stays.
    void scrollSlice(int delta);
    void scrollOverview(int delta);
    // False when the plane is the current one already.
    bool setPlane(int plane);
    // The patient point under a pixel of the slice shown; false when no slice is shown.
    bool patientAt(QPointF pixel, EndoscopyScene::Point* patient) const;
    // Drops the rendered slices (a new grey window or new volumes).
    void dropPictures();

private:
    QImage renderSlice(int plane, int index) const;
    void showOverview(int index);

    const EndoscopyScene& m_scene;
    EndoscopyReferencePanel* m_panel;
    int m_plane = EndoscopyReferencePanel::Axial;
    int m_axialIndex = -1;
    QImage m_axialImage;
    int m_sideIndex = -1; // coronal or sagittal
    QImage m_sideImage;
    int m_manualIndex = -1;
    QVector3D m_perpCentre;
    QVector3D m_perpRight;
    QVector3D m_perpDown;
    int m_overviewOverride = -1;
    int m_overviewIndex = -1;
    QImage m_overviewImage;
};
