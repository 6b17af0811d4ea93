#pragma once
// The study browser's imports as the user starts them: the Open menu, the folder and archive
// choosers, drag and drop, and the status texts of a running import. The threads and archive
// writes are ImportController's.

#include <QObject>
#include <QString>

#include <functional>

class ImportController;
class QMenu;
class QMimeData;
class QWidget;

namespace db {
class Database;
}

class ImportActions : public QObject {
    Q_OBJECT
public:
    // Archives are unpacked into `zipFolder`; `window` parents the choosers and the boxes.
    ImportActions(db::Database* archive, const QString& zipFolder, QWidget* window);

    ImportController* controller() const { return m_controller; }

    // The Open menu; `beforeAction` runs first (on the next turn) when given.
    QMenu* buildOpenMenu(QWidget* parent, std::function<void()> beforeAction = {});
    // The choosers are opened, not waited for: the Open menu of the PACS workspace opens them
    // from a timer.
    void chooseFolder();
    void chooseArchive();
    void startImport(const QString& folderPath);
    void startZipImport(const QString& archivePath);
    void showProgress(int scanned, int found);
    void finishFolder(int imported, int skipped);
    void finishZip(int imported, int skipped, const QString& errorText);

    // A drag the browser takes: a folder or an archive file among local URLs.
    static bool acceptsDrop(const QMimeData* mime);
    void drop(const QMimeData* mime);

signals:
    void statusMessage(const QString& text);
    void busyChanged(bool busy);
    // Studies may have been added: the list is read again.
    void archiveChanged();

private:
    void onFolderFinished(int imported, int skipped, int notStored, const QString& storeError);

    QWidget* m_window = nullptr;
    ImportController* m_controller = nullptr;
};

// True when the system has an optical drive (the CD/DVD entry of the Open menu).
bool hasOpticalDrive();
