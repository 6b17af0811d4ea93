#pragma once
// Findings of the endoscopy window: places the user marks during the flight, each with the
// camera, the wall point looked at, its size and distance along the route, a comment and
// pictures. Captured, listed in a non-modal dialog, revisited, re-commented, deleted, exported as
// a folder with an HTML page and PNG images, and summarised for the report draft.

#include "vrt3d/EndoscopyScene.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector3D>

class GlVolumeRenderWidget;
class EndoscopyNavigation;
class EndoscopyReferencePanel;
class QDialog;
class QListWidget;
class QPushButton;
class QWidget;

class EndoscopyFindings : public QObject
{
    Q_OBJECT
public:
    using Point = EndoscopyScene::Point;

    struct Finding {
        QVector3D cameraPosition;
        QVector3D target;
        Point patientPosition{};
        double sizeMm = 0.0;
        double distanceMm = 0.0;
        QString comment;
        QImage frameImage;
        QImage slicesImage;
        QDateTime time;
    };

    // `counter` is the window's "Находки (N)" button; dialogs open over `dialogParent`.
    EndoscopyFindings(const EndoscopyScene& scene, EndoscopyNavigation* navigation, GlVolumeRenderWidget* view,
                      EndoscopyReferencePanel* panel, QPushButton* counter, QWidget* dialogParent);
    ~EndoscopyFindings() override;

    const QList<Finding>& findings() const { return m_findings; }
    QString findingsSummaryText() const;

public slots:
    void captureFinding();
    void showFindingsDialog();
    void goToFinding(int index);
    void editFindingComment();
    void deleteFinding();
    void exportFindings();
    // The export into a folder already chosen; false with the reason shown when it fails.
    bool exportFindingsTo(const QString& folder);

signals:
    // A finding off the current path: a new path from its camera towards it.
    void seedChosen(const Point& seed, const Point& direction);
    void statusMessage(const QString& text, int timeoutMs);

private:
    int currentFindingIndex() const;
    void refreshFindingsList();
    void storeFinding(Finding finding);
    void updateCounter();

    const EndoscopyScene& m_scene;
    EndoscopyNavigation* m_navigation;
    GlVolumeRenderWidget* m_view;
    EndoscopyReferencePanel* m_panel;
    QPushButton* m_counter;
    QWidget* m_dialogParent;
    QList<Finding> m_findings;
    QPointer<QDialog> m_dialog;
    QListWidget* m_list = nullptr;
};
