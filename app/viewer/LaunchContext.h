#pragma once
// What the launchers see of their viewer: the archive and study, the active panel with what the
// viewer keeps for it, and the few viewer operations a launched window's outcome calls for. The
// viewer window implements it; the launchers never reach into the window itself.

#include "db/InstanceRow.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <array>

class ImageViewportWidget;
class QAction;
class QWidget;
class SegmentationLayer;

namespace db {
class Database;
}

class LaunchContext {
public:
    struct ActivePanel {
        int index = -1;                        // -1 when no panel is active
        ImageViewportWidget* panel = nullptr;
        QList<db::InstanceRow> rows;
        QString title;
        QString seriesUid;
    };

    virtual ~LaunchContext() = default;

    // The parent of launched windows, dialogs and message boxes.
    virtual QWidget* window() const = 0;
    virtual db::Database* archive() const = 0;
    virtual QString studyUid() const = 0;
    virtual QString patientId() const = 0;
    virtual ActivePanel activePanel() const = 0;
    // Every panel, built, with its rows, in index order (the export dialog offers them all).
    virtual QList<ImageViewportWidget*> allPanels() const = 0;
    virtual QList<QList<db::InstanceRow>> allPanelRows() const = 0;

    // The additional-functions menu's switches (see ViewerWindow::toggleOffWindowFunction).
    virtual bool toggleOffWindowFunction(QAction* action) = 0;
    virtual void rememberActionWindow(QAction* action, QWidget* window) = 0;

    virtual void loadSeriesByUid(const QString& uid) = 0;
    virtual void refreshSeriesList() = 0;
    virtual void refreshStudyList() = 0;
    virtual void compareWithStudy(const QString& studyUid) = 0;
    // The segmentation the viewer shows, which windows over the same images draw too; null: none.
    virtual SegmentationLayer* segmentationLayer() const { return nullptr; }
    // Every panel to the slice nearest a patient point (mm), marked there as the 3D cursor marks.
    virtual void showPatientPoint(const std::array<double, 3>& point) { Q_UNUSED(point); }
};
