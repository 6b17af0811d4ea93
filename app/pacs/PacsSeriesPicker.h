#pragma once

#include "pacs/SeriesResult.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class QTableWidget;

// The series of one study on a PACS, each with a tick; the chosen button says what to do.
class PacsSeriesPicker : public QDialog {
    Q_OBJECT
public:
    enum Choice { None = -1, DownloadOnly = 0, DownloadAndOpen = 1, OpenWithoutSaving = 2 };

    PacsSeriesPicker(const QList<pacs::SeriesResult>& series, const QString& patientName, QWidget* parent = nullptr);

    Choice choice() const { return m_choice; }
    // Ticked series UIDs in table order.
    QStringList tickedSeries() const;
    bool allTicked() const;
    QTableWidget* table() const { return m_table; }

private:
    void setAllTicks(bool on);

    QTableWidget* m_table = nullptr;
    Choice m_choice = None;
};
