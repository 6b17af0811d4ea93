#pragma once
// The viewer window as its launchers see it: a LaunchContext over the window's shared state, kept
// inside the window's own files so that the window's state stays private.

#include "viewer/LaunchContext.h"
#include "viewer/ViewerSeriesList.h"
#include "viewer/ViewerWindow.h"

class ViewerWindow::LaunchBridge : public LaunchContext {
public:
    explicit LaunchBridge(ViewerWindow* window)
        : w(window)
    {
    }

    QWidget* window() const override { return w; }
    db::Database* archive() const override { return w->shared.database; }
    QString studyUid() const override { return w->shared.studyUid; }
    QString patientId() const override { return w->shared.studyHeader.patientId; }
    ActivePanel activePanel() const override;
    QList<ImageViewportWidget*> allPanels() const override { return w->allPanels(); }
    QList<QList<db::InstanceRow>> allPanelRows() const override;
    bool toggleOffWindowFunction(QAction* action) override { return w->functions->toggleOffWindowFunction(action); }
    void rememberActionWindow(QAction* action, QWidget* window) override
    {
        w->functions->rememberActionWindow(action, window);
    }
    void loadSeriesByUid(const QString& uid) override { w->loadSeriesByUid(uid); }
    void refreshSeriesList() override { w->series->refreshSeriesList(); }
    void refreshStudyList() override
    {
        if (w->browser)
            w->browser->refreshStudyList();
    }
    void compareWithStudy(const QString& studyUid) override { w->compareWithStudy(studyUid); }
    SegmentationLayer* segmentationLayer() const override;
    void showPatientPoint(const std::array<double, 3>& point) override;

private:
    ViewerWindow* w;
};
