#pragma once
// A structured report (a measurement report, a dose report, any SR) or a key object selection
// shown as a readable tree: concept, value and value type per item, the relationship to its
// parent as the item's tool tip. The file is read off the GUI thread; what the reader had to
// leave out is said under the tree.

#include "db/InstanceRow.h"
#include "dicom/ReadingObjectFiles.h"

#include <QDialog>
#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class SrDocumentDialog : public QDialog {
    Q_OBJECT

public:
    // Starts reading path at once; `name` titles the window until the document's own title is known.
    explicit SrDocumentDialog(const QString& path, const QString& name, QWidget* parent = nullptr);

    // A series the viewer lists but never draws: structured reports of every class and key object
    // selections open here, non-modal, on the series' first instance. False for other kinds (and
    // for a series without rows): the caller then says why nothing is shown.
    static bool openForSeries(QWidget* parent, const QString& kind, const QList<db::InstanceRow>& rows,
                              const QString& description);

    // True once the reading has ended, well or not.
    bool isLoaded() const { return m_loaded; }
    // The tree as indented text, two spaces a level: "concept: value (type)".
    QString treeText() const;

signals:
    void loaded();

private:
    struct Reading {
        bool ok = false;
        dicom::reading::SrDocument document;
        QString error;
    };
    void showReading(const Reading& reading);
    QTreeWidgetItem* addNode(QTreeWidgetItem* parent, const dicom::reading::SrNode& node);

    QString m_name;
    QLabel* m_header = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_notes = nullptr;
    QPushButton* m_copy = nullptr;
    bool m_loaded = false;
};
