#pragma once
// The dose page's search of the open study: what the archive says (read on the GUI thread, where
// the archive lives) and what the DICOM files say (read in a pool task), kept apart so that the
// file reads never hold up the window.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace db {
class Database;
}

namespace dosesearch {

struct CtSeries {
    QString label;       // the series description, or "Серия N"
    QString description; // as archived
    QString bodyPart;
    int rowCount = 0;
    QString firstFile;   // empty when the series has no rows
    double scanLengthCm = 0.0;
};

struct StudyInput {
    QString studyDescription;
    QList<QStringList> srSeriesFiles; // per SR series, in instance order
    QList<CtSeries> ctSeries;         // every CT series in archive order
};

struct CtReads {
    std::optional<double> ctdiVol;
    QString protocol;
    std::optional<bool> headPhantom; // true head, false body, empty unknown
};

struct FileReads {
    int srSeries = 0;
    int srFilesChecked = 0; // files checked without a value
    std::optional<double> totalDlp;
    QString firstCtProtocol;  // with a total DLP: the first CT series' protocol
    QList<CtReads> ct;        // without one: per CT series (series under 2 rows read nothing)
};

// GUI thread: the archive queries.
StudyInput collect(const db::Database& database, const QString& studyUid);

// Any thread: the file reads, at most one pass over the SR files and three reads per CT series.
FileReads readFiles(const StudyInput& input);

} // namespace dosesearch
