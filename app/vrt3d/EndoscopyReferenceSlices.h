#pragma once
// The pictures of the endoscopy window's reference panel: the slice through the camera in the
// chosen plane (axial, coronal, sagittal or across the path) with the camera marker, and the
// coronal overview with the path marker. Slices are cut in jobs from the scene's render volume
// with its grey window, newest request winning, and shown when the cut returns; they are cached
// by index, so a camera that stays within a slice shows it at once. Scrolling shows other slices
// until the camera moves. What the panel shows and what a click maps to change together.

#include "vrt3d/EndoscopyReferencePanel.h"
#include "vrt3d/EndoscopyScene.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QVector3D>

#include <memory>

namespace jobs {
template <typename Result>
class Latest;
}

class EndoscopyReferenceSlices : public QObject
{
public:
    EndoscopyReferenceSlices(const EndoscopyScene& scene, EndoscopyReferencePanel* panel);
    ~EndoscopyReferenceSlices() override;

    int plane() const { return m_plane; }
    // The slice, markers and overview for the camera at sample `index` of the path.
    void showCamera(int index, const analysis::EndoscopyPathSample& sample, const QList<QPointF>& overviewPath);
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
    struct Perpendicular {
        QVector3D centre;
        QVector3D right;
        QVector3D down;
    };
    // Cuts an axis slice in a job; it is shown with the camera marker when showCamera asked last.
    void cutSlice(int plane, int index);
    void showSlice(int plane, int index, const QImage& image);
    void showOverview(int index);
    void cancelSlice();

    const EndoscopyScene& m_scene;
    EndoscopyReferencePanel* m_panel;
    int m_plane = EndoscopyReferencePanel::Axial;
    // The slices shown (or cached) and their indices.
    int m_axialIndex = -1;
    QImage m_axialImage;
    int m_sideIndex = -1; // coronal or sagittal
    QImage m_sideImage;
    Perpendicular m_perpendicular;
    int m_manualIndex = -1;
    // The cut on its way, and the camera marker it is shown with.
    int m_wantedPlane = -1;
    int m_wantedIndex = -1;
    bool m_withMarker = false;
    QPointF m_markerPos;
    QPointF m_markerTip;
    int m_overviewOverride = -1;
    int m_overviewIndex = -1;
    int m_overviewWanted = -1;
    QImage m_overviewImage;
    std::unique_ptr<jobs::Latest<QImage>> m_sliceCuts;
    std::unique_ptr<jobs::Latest<QImage>> m_overviewCuts;
};
