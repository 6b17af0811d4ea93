#include "support/Mammograms.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>

namespace mammograms {

QString write(const QString& path, const QJsonObject& plan, QString* error)
{
    const QString json = QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact));
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(QW_MAMMOGRAM_MAKER), path, json});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("make_mammogram.py failed: %1 %2")
                         .arg(QString::fromUtf8(p.readAllStandardError()), p.errorString());
        return {};
    }
    return path;
}

QByteArray expectedGrey(const QString& path)
{
    QFile f(path + QStringLiteral(".grey"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace mammograms
