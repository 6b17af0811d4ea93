#pragma once
// Shared by the study browser tests: a fresh application data folder per case, fixture studies
// written and stored as the program stores them, and a stand-in viewer window.

#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "support/DicomFixtures.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QWidget>

namespace browserrig {

inline QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// A cell's text in a table or a table widget.
inline QString cellText(const QTableView* table, int row, int column)
{
    return table->model()->index(row, column).data().toString();
}

// The browser's list once its read has arrived (the window reads it on a pool thread).
template <typename Browser>
int listedStudies(const Browser& browser)
{
    if (!QTest::qWaitFor([&browser] { return !browser.studyList()->loading(); }, 20000))
        return -1; // never arrived: every count check fails
    return browser.studyList()->table()->model()->rowCount();
}

template <typename Browser>
QString listedUid(const Browser& browser, int row)
{
    listedStudies(browser);
    return browser.studyList()->table()->model()->index(row, 0).data(Qt::UserRole).toString();
}

// Empties the application data folder (archive, managed storage) before a case.
inline void resetDataFolder()
{
    QDir(dataFolder()).removeRecursively();
    QDir().mkpath(dataFolder());
}

// Summaries of written files, stored into the archive the way an import stores them.
inline bool store(db::Database* archive, const QStringList& files)
{
    QList<dicom::DicomFileSummary> summaries;
    for (const QString& f : files) {
        auto s = dicom::DicomFile::readSummary(f);
        if (!s)
            return false;
        summaries << *s;
    }
    return archive->importFiles(summaries) == summaries.size();
}

inline fixtures::SeriesPlan plan(const QString& name, const QString& id, const QString& date,
                                 const QString& modality = QStringLiteral("CT"), int slices = 2)
{
    fixtures::SeriesPlan p;
    p.patientName = name;
    p.patientId = id;
    p.studyDate = date;
    p.modality = modality;
    p.slices = slices;
    p.rows = 8;
    p.columns = 8;
    return p;
}

// A viewer stand-in: counts how many were made and deletes itself when closed, as viewers do.
struct TestViewers {
    static int& created()
    {
        static int n = 0;
        return n;
    }
    static QString& lastStudy()
    {
        static QString uid;
        return uid;
    }
    static QString& lastSeries()
    {
        static QString uid;
        return uid;
    }
    static QWidget* make(db::Database*, const QString& study, const QString& series)
    {
        ++created();
        lastStudy() = study;
        lastSeries() = series;
        auto* w = new QWidget;
        w->setAttribute(Qt::WA_DeleteOnClose);
        return w;
    }
};

} // namespace browserrig
