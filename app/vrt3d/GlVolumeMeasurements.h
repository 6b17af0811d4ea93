#pragma once
// 3D distance measurements of the OpenGL volume view's perspective camera: each end on the wall
// under the pointer, drawn as a line with its length on a label, selected, dragged by an end and
// deleted. Labels are native children of the view, so that they show above the GL surface.

#include <QList>
#include <QObject>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QVector3D>

#include <functional>

class QLabel;
class QWidget;

struct GlVolumeMeasurement {
    QPoint screenA;
    QPoint screenB;
    QVector3D a;
    QVector3D b;
    bool visible = true;
    QLabel* label = nullptr;
    // The study's name for the measurement once it was saved or read from a report.
    QString trackingUid{};
};

class GlVolumeMeasurements : public QObject
{
    Q_OBJECT
public:
    // pick: the wall under a view pixel; project: where a point shows on the view (false when it
    // is hidden).
    GlVolumeMeasurements(QWidget* view, std::function<bool(const QPoint&, QVector3D*)> pick,
                          std::function<bool(const QVector3D&, QPoint*)> project);

    void setModeActive(bool active);
    bool modeActive() const { return m_modeActive; }
    void deleteSelected();
    double selectedLengthMm() const;
    const QList<GlVolumeMeasurement>& list() const { return m_measurements; }
    // A saved measurement drawn again (its ends in the view's mm); placed by the next reproject().
    void add(const QVector3D& a, const QVector3D& b, const QString& trackingUid);
    // Removes the measurements of these tracking UIDs (gone from the study).
    void removeTracked(const QSet<QString>& trackingUids);
    void setTrackingUid(int index, const QString& uid);

    // Left-button gestures in measurement mode: a press on an end drags it, on a line selects it,
    // elsewhere on the wall begins a new one. move() is false when no gesture runs.
    void press(const QPoint& pos);
    bool move(const QPoint& pos);
    // True when an end was dragged: the caller places the measurements anew.
    bool release(const QPoint& pos);
    // Places every measurement anew after the camera or the view changed.
    void reproject();
    // The lines to draw: the visible measurements and the one being made.
    void appendOverlayLines(QList<QList<QPoint>>* lines) const;

signals:
    void selectionChanged(bool hasSelection);
    // The user made, moved or deleted a measurement.
    void measurementsChanged();

private:
    int hitTest(const QPointF& point, bool* onHandle, int* endpoint) const;
    void updateLabel(GlVolumeMeasurement& m);
    void refreshLabelStyles();

    QWidget* m_view;
    std::function<bool(const QPoint&, QVector3D*)> m_pick;
    std::function<bool(const QVector3D&, QPoint*)> m_project;
    bool m_modeActive = false;
    QList<GlVolumeMeasurement> m_measurements;
    int m_selected = -1;
    int m_dragged = -1;
    int m_draggedEndpoint = 0;
    bool m_creating = false;
    QPoint m_pressScreen;
    QVector3D m_pressHitMm;
    QPoint m_currentScreen;
};
