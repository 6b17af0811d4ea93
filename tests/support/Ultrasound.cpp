/*
 * Runs the maker script under python3 to write the image, and hands the path back only if the
 * script ended normally with code 0 within a minute.
 */
#include "support/Ultrasound.h"

#include <QProcess>

namespace ultrasoundfixture {

QString write(const QString& path, QString* error, int frames, const QString& timing)
{
    QStringList args{QStringLiteral(QW_ULTRASOUND_MAKER), path};
    // A single frame passes neither count nor timing, so timing has no effect then.
    if (frames > 1)
        args << QString::number(frames) << timing;
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("make_ultrasound.py failed: %1 %2")
                         .arg(QString::fromUtf8(p.readAllStandardError()), p.errorString());
        return {};
    }
    return path;
}

} // namespace ultrasoundfixture
