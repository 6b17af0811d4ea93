#include "support/Mammograms.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace mammograms {

namespace {

// Full-size mammograms take seconds each on a busy machine: the wait grows with their number.
bool runMaker(const QStringList& arguments, QString* error, int files = 1)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(QW_MAMMOGRAM_MAKER)} + arguments);
    if (!p.waitForFinished(60000 + 30000 * files) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("make_mammogram.py failed: %1 %2")
                         .arg(QString::fromUtf8(p.readAllStandardError()), p.errorString());
        return false;
    }
    return true;
}

} // namespace

QString write(const QString& path, const QJsonObject& plan, QString* error)
{
    const QString json = QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact));
    return runMaker({path, json}, error) ? path : QString();
}

bool writeMany(const QList<QPair<QString, QJsonObject>>& files, QString* error)
{
    QJsonArray all;
    for (const auto& [path, plan] : files)
        all.append(QJsonArray{path, plan});
    return runMaker({QStringLiteral("--many"), QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact))},
                    error, int(files.size()));
}

QByteArray expectedGrey(const QString& path)
{
    QFile f(path + QStringLiteral(".grey"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace mammograms
