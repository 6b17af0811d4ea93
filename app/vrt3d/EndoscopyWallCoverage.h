#pragma once
// Which part of the lumen wall the flights have shown: the wall visible from the path (a job on
// the pool, one per path), the wall seen in the frames so far, the percentage label, the unseen
// dots on the overview and the move to the nearest unseen place.

#include "analysis/WallCoverage.h"
#include "vrt3d/EndoscopyScene.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVector3D>

#include <vector>

class GlVolumeRenderWidget;
class EndoscopyNavigation;
class EndoscopyReferencePanel;
class QLabel;
class QPushButton;

class EndoscopyWallCoverage : public QObject
{
    Q_OBJECT
public:
    EndoscopyWallCoverage(const EndoscopyScene& scene, EndoscopyNavigation* navigation, GlVolumeRenderWidget* view,
                          EndoscopyReferencePanel* panel, QLabel* label, QPushButton* showUnseen);

    const analysis::WallCoverageGrid& grid() const { return m_grid; }
    int generation() const { return m_generation; }
    // A job still running delivers nothing (the volumes are about to change).
    void dropRunningJob() { ++m_generation; }

public slots:
    void resetWallCoverage();
    void startWallCoverageJob();
    void markViewedWall();
    void updateWallCoverageLabel();
    void goToNearestUnseen();

signals:
    void coverageApplied();
    void statusMessage(const QString& text, int timeoutMs);

private:
    void onWallCoverageReady(int generation, const std::vector<int>& cells);

    const EndoscopyScene& m_scene;
    EndoscopyNavigation* m_navigation;
    GlVolumeRenderWidget* m_view;
    EndoscopyReferencePanel* m_panel;
    QLabel* m_label;
    QPushButton* m_showUnseen;
    analysis::WallCoverageGrid m_grid;
    int m_generation = 0;
    QList<QVector3D> m_probeDirections;
};
