#pragma once
// What a viewer window is handed by whoever creates it: the factories of the windows of other
// folders, and the study browser's operations. Both may be empty (a bench, a test, a viewer
// without a browser): the entries they serve then stay disabled or do nothing.

#include "db/StudyRow.h"
#include "viewer/LaunchRegistry.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class HangingProtocolStore;
class QWidget;

namespace db {
class Database;
}

// The study browser's side, implemented by the shell: the viewer does not depend on it.
class BrowserOperations {
public:
    virtual ~BrowserOperations() = default;
    // Opens the tag editor on filePath, not modal, deleted when closed; onTagsChanged runs after
    // every successful write while parent lives.
    virtual void openTagEditor(QWidget* parent, const QString& filePath, const QStringList& studyFiles,
                               db::Database* archive, std::function<void()> onTagsChanged) = 0;
    // Lets the user pick a study of the archive other than excludeStudyUid; empty when cancelled.
    virtual QString pickStudy(QWidget* parent, db::Database* archive, const QString& excludeStudyUid) = 0;
    // "К списку исследований": the browser comes to the front and replaces this viewer next time.
    virtual void bringToFrontReplacingViewer(QWidget* viewer) = 0;
    virtual void refreshStudyList() = 0;
};

struct ViewerServices {
    launch::Factories factories;
    std::shared_ptr<BrowserOperations> browser;
    // The user's hanging protocols, shared by all viewers; null: the default layout, no protocols.
    std::shared_ptr<HangingProtocolStore> hangingProtocols;
    // The patient's earlier studies the archive holds, from which the protocols' priors are
    // chosen; a service that also brings them from PACS plugs in here. Empty: the archive's other
    // studies of the same Patient ID.
    std::function<QList<db::StudyRow>(const db::StudyRow& current)> priorStudies;
};
