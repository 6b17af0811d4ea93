#include "ViewerLauncher.h"

#include "DicomTagEditorDialog.h"
#include "MainWindow.h"
#include "StudyPickerDialog.h"

namespace shell {

void StudyBrowserOperations::attach(MainWindow* browserWindow)
{
    browser = browserWindow;
}

MainWindow* StudyBrowserOperations::attached() const
{
    return static_cast<MainWindow*>(browser.data());
}

void StudyBrowserOperations::openTagEditor(QWidget* parent, const QString& filePath, const QStringList& studyFiles,
                                           db::Database* archive, std::function<void()> onTagsChanged)
{
    auto* editor = new DicomTagEditorDialog(filePath, parent, studyFiles, archive);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    if (onTagsChanged)
        QObject::connect(editor, &DicomTagEditorDialog::tagsChanged, parent ? static_cast<QObject*>(parent) : editor,
                         std::move(onTagsChanged));
    editor->show();
}

QString StudyBrowserOperations::pickStudy(QWidget* parent, db::Database* archive, const QString& excludeStudyUid)
{
    StudyPickerDialog picker(archive, excludeStudyUid, parent);
    return picker.exec() == QDialog::Accepted ? picker.selectedStudyUid : QString();
}

void StudyBrowserOperations::bringToFrontReplacingViewer(QWidget* viewer)
{
    if (MainWindow* b = attached())
        b->bringToFrontAndShowReplacingViewer(viewer);
}

void StudyBrowserOperations::refreshStudyList()
{
    if (MainWindow* b = attached())
        b->refreshStudyList();
}

} // namespace shell
