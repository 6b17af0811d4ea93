#pragma once

#include "db/StudyRow.h"

#include <QDialog>
#include <QList>
#include <QString>

class QLineEdit;
class QTableWidget;

namespace db {
class Database;
}

// Chooses, from the whole local archive, a study to open beside the viewer's own.
class StudyPickerDialog : public QDialog {
    Q_OBJECT
public:
    StudyPickerDialog(db::Database* archive, const QString& excludedStudyUid, QWidget* parent = nullptr);

    void populateTable(const QString& filterText);
    void onAccept();

    QString selectedStudyUid;

private:
    db::Database* archive;
    QString excludedStudyUid;
    QLineEdit* filterEdit = nullptr;
    QTableWidget* table = nullptr;
    QList<db::StudyRow> studies;
    bool studiesLoaded = false;
};
