#pragma once
// Shared pieces of the output tests: a file-size limit that turns writes past it into short
// writes (as on a full disk), and listing what a folder holds.

#include <QDir>
#include <QStringList>

#include "support/FileSizeLimit.h"

using testsupport::FileSizeLimit;

// Every entry under folder (hidden ones too), relative, sorted.
inline QStringList folderEntries(const QString& folder)
{
    QStringList out;
    QDir dir(folder);
    const auto infos = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : infos) {
        if (info.isDir()) {
            for (const QString& inner : folderEntries(info.absoluteFilePath()))
                out << info.fileName() + QLatin1Char('/') + inner;
            out << info.fileName() + QLatin1Char('/');
        } else {
            out << info.fileName();
        }
    }
    out.sort();
    return out;
}
