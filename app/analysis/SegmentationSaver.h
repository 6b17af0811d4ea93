#pragma once
// «Сохранить сегментацию» of an analysis window: its regions, made into a binary DICOM
// Segmentation off the GUI thread, go into the study as a new series through the reader's session
// of the viewer that opened the window, and the viewer's series list shows it. The button shows
// only when the window was opened from a viewer of an archived study.

#include "db/InstanceRow.h"
#include "viewer/ReadingSession.h"
#include "viewer/SessionSaveButton.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QMainWindow;
class QPushButton;
class QWidget;

class SegmentationSaver : public SessionSaveButton {
    Q_OBJECT
public:
    // window: a main window (messages go to its status bar) or a dialog (to statusLabel(), which
    // the dialog places). seriesDescription: the new series' description.
    SegmentationSaver(QWidget* window, const QString& seriesDescription);

    // What a save writes: `build` makes the segmentation from what it captured (run off the GUI
    // thread); source is one of the segmented images. Enables the button.
    void setSegmentation(const db::InstanceRow& source, ReadingSession::SegmentationBuild build);
    void clearSegmentation();
    bool hasSegmentation() const { return bool(m_build); }
    // What a save would build now (tests run it in place).
    ReadingSession::SegmentationBuild segmentationBuild() const { return m_build; }
    // Called at the start of each save, so that the window may set what is saved from what the
    // archive holds then.
    void setPrepare(std::function<void()> prepare) { m_prepare = std::move(prepare); }
    void save() override;

signals:
    // The outcome of a save (empty error on success).
    void finished(const QString& error);

private:
    QString m_description;
    db::InstanceRow m_source;
    ReadingSession::SegmentationBuild m_build;
    std::function<void()> m_prepare;
};
