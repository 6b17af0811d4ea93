#pragma once
// The seam through which the study browser opens windows that live in other folders of the
// program: main hands the factories to the browser it builds; tests hand in small stand-ins.
// The other way round, the browser's operations a viewer needs reach it through
// StudyBrowserOperations, which main hands to every viewer it creates.

#include "viewer/ViewerServices.h"

#include <QPointer>
#include <QString>

#include <functional>

class MainWindow;
class QDialog;
class QWidget;

namespace db {
class Database;
}

namespace shell {

// A new, not yet shown, parentless viewer window on a study (and a series when not empty). It
// deletes itself when closed.
using ViewerFactory = std::function<QWidget*(db::Database* archive, const QString& studyUid,
                                             const QString& seriesUid)>;
// A new PACS workspace dialog over the archive, with the study browser as parent.
using PacsWorkspaceFactory = std::function<QDialog*(db::Database* archive, QWidget* browser)>;

// The windows a study browser opens. A missing factory opens nothing (and the PACS workspace's
// entry stays disabled).
struct BrowserWindows {
    ViewerFactory viewer;
    PacsWorkspaceFactory pacsWorkspace;
};

// The study browser's operations for viewers: the tag editor and the study picker work without a
// browser (portable mode); bringing the browser back and refreshing its list need the browser
// attached, and do nothing before it is or after it is gone.
class StudyBrowserOperations : public BrowserOperations {
public:
    void attach(MainWindow* browser);
    MainWindow* attached() const;

    void openTagEditor(QWidget* parent, const QString& filePath, const QStringList& studyFiles, db::Database* archive,
                       std::function<void()> onTagsChanged) override;
    QString pickStudy(QWidget* parent, db::Database* archive, const QString& excludeStudyUid) override;
    void bringToFrontReplacingViewer(QWidget* viewer) override;
    void refreshStudyList() override;

private:
    QPointer<QObject> browser; // the MainWindow, while it lives
};

} // namespace shell
