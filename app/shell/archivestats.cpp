#include "shell/archivestats.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QMap>

namespace archivestats {

namespace {

int countFor(const db::ArchiveStatistics::LabelCounts& list, const QString& key)
{
    for (const auto& entry : list) {
        if (entry.first == key)
            return entry.second;
    }
    return 0;
}

} // namespace

Bars chartBars(const db::ArchiveStatistics& stats, Period period, const QDate& today)
{
    Bars bars;
    switch (period) {
    case Period::Last30Days:
        for (int back = 29; back >= 0; --back) {
            const QDate day = today.addDays(-back);
            bars.append({day.toString(QStringLiteral("dd.MM")),
                         countFor(stats.studiesByDay, day.toString(QStringLiteral("yyyyMMdd")))});
        }
        break;
    case Period::Last12Months:
        for (int back = 11; back >= 0; --back) {
            const QDate month = today.addMonths(-back);
            bars.append({month.toString(QStringLiteral("MM.yy")),
                         countFor(stats.studiesByMonth, month.toString(QStringLiteral("yyyyMM")))});
        }
        break;
    case Period::AllYears: {
        QMap<QString, int> perYear; // ascending by year text
        for (const auto& entry : stats.studiesByMonth)
            perYear[entry.first.left(4)] += entry.second;
        for (auto it = perYear.cbegin(); it != perYear.cend(); ++it)
            bars.append({it.key(), it.value()});
        break;
    }
    }
    return bars;
}

QByteArray csvBytes(const db::ArchiveStatistics& stats)
{
    QStringList lines;
    lines << QStringLiteral("Показатель;Значение") << QStringLiteral("Пациентов;%1").arg(stats.patientCount)
          << QStringLiteral("Исследований;%1").arg(stats.studyCount) << QStringLiteral("Серий;%1").arg(stats.seriesCount)
          << QStringLiteral("Снимков;%1").arg(stats.instanceCount) << QString()
          << QStringLiteral("Модальность;Исследований");
    for (const auto& entry : stats.studiesByModality)
        lines << QStringLiteral("%1;%2").arg(entry.first).arg(entry.second);
    lines << QString() << QStringLiteral("Месяц (ГГГГММ);Исследований");
    for (const auto& entry : stats.studiesByMonth)
        lines << QStringLiteral("%1;%2").arg(entry.first).arg(entry.second);
    lines << QString() << QStringLiteral("Дата (ГГГГММДД);Исследований");
    for (const auto& entry : stats.studiesByDay)
        lines << QStringLiteral("%1;%2").arg(entry.first).arg(entry.second);

    QByteArray bytes("\xEF\xBB\xBF");
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += '\n';
    }
    return bytes;
}

DiskUsage measureDiskUsage(const QStringList& archiveFilePaths, const QString& dataFolder)
{
    DiskUsage usage;
    for (const QString& path : archiveFilePaths) {
        const QFileInfo info(path);
        if (info.isFile())
            usage.archiveFiles += info.size();
    }
    if (!dataFolder.isEmpty()) {
        QDirIterator it(dataFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            // A link counts as the link, so that a link to a big disk is not mistaken for its content.
            const QFileInfo info = it.fileInfo();
            if (!info.isSymLink())
                usage.dataFolder += info.size();
        }
    }
    return usage;
}

QString diskUsageText(const DiskUsage& usage)
{
    const QLocale locale;
    return QStringLiteral("Место на диске: файлы снимков в архиве — <b>%1</b>; папка программы (кэш, загрузки PACS, база) — %2")
        .arg(locale.formattedDataSize(usage.archiveFiles, 1, QLocale::DataSizeTraditionalFormat),
             locale.formattedDataSize(usage.dataFolder, 1, QLocale::DataSizeTraditionalFormat));
}

} // namespace archivestats
