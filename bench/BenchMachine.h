#pragma once
// The first lines of every benchmark: the machine it ran on, the threads the program's pools size
// themselves to, and how busy the machine was at the start, so that figures from different
// machines or a loaded one are never compared blind.

#include <QFile>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace benchmachine {

inline QByteArray cpuModel()
{
    QFile info(QStringLiteral("/proc/cpuinfo"));
    if (info.open(QIODevice::ReadOnly))
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("model name")) {
                const int colon = line.indexOf(':');
                if (colon >= 0)
                    return line.mid(colon + 1).trimmed();
            }
    return "unknown";
}

inline void print()
{
    double load[1] = {-1.0};
    if (getloadavg(load, 1) != 1)
        load[0] = -1.0;
    std::printf("machine_cpu: %s\n", cpuModel().constData());
    std::printf("machine_cores: %d\n", QThread::idealThreadCount());
    std::printf("threads: %d\n", QThread::idealThreadCount());
    std::printf("machine_load: %.2f\n", load[0]);
    std::fflush(stdout);
}

} // namespace benchmachine
