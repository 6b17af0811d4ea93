#pragma once

#include "dicom/DicomTagEntry.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;
class QTableWidget;

namespace db {
class Database;
}
namespace tagedit {
struct FileWrite;
struct WriteResult;
}

// Every element of one DICOM file in a table; text values can be edited and saved into the file
// and, by their level, into the other files of its series or study.
class DicomTagEditorDialog : public QDialog {
    Q_OBJECT
public:
    DicomTagEditorDialog(const QString& filePath, QWidget* parent = nullptr, const QStringList& studyFilePaths = {},
                         db::Database* archive = nullptr);

    void reloadTags();
    QList<dicom::DicomTagEntry> collectChangedEntries() const;
    static bool isEditableVr(const QString& vr);

    bool isSaving() const { return saving; }

signals:
    void tagsChanged();

public slots:
    void onApplyToWholeStudyClicked();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void confirmAndWrite(const QList<dicom::DicomTagEntry>& changes, const QList<tagedit::FileWrite>& plan);
    void writePlan(const QList<tagedit::FileWrite>& plan);
    void finishWrite(const QList<tagedit::WriteResult>& results);
    void setSaving(bool on, const QString& status);
    QString loadedValueOf(quint16 group, quint16 element) const;

    QString filePath;
    QStringList studyFilePaths;
    db::Database* archive;
    QTableWidget* table = nullptr;
    QLabel* statusLabel = nullptr;
    QList<QString> loadedValues;
    QPushButton* saveButton = nullptr;
    QPushButton* closeButton = nullptr;
    bool saving = false;
};
