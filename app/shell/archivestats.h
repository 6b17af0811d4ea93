#pragma once
// The figures of the archive statistics window as plain values: chart bars for a period, the CSV
// file's bytes and the disk-usage sums. No widgets here.

#include "db/ArchiveStatistics.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace archivestats {

using Bars = QList<QPair<QString, int>>;

enum class Period { Last30Days = 0, Last12Months = 1, AllYears = 2 };

Bars chartBars(const db::ArchiveStatistics& stats, Period period, const QDate& today);

// UTF-8 with a byte-order mark, ";" between values, "\n" after every line.
QByteArray csvBytes(const db::ArchiveStatistics& stats);

struct DiskUsage {
    qint64 archiveFiles = 0; // sum of the listed files (missing ones count 0)
    qint64 dataFolder = 0;   // every file below the folder, hidden ones included
};
// Runs on a pool thread: touches nothing but the file system.
DiskUsage measureDiskUsage(const QStringList& archiveFilePaths, const QString& dataFolder);

// The disk label's text for a finished scan.
QString diskUsageText(const DiskUsage& usage);

} // namespace archivestats
