// Portable media, de-identification and DICOM over TLS.
// Usage: bench_media dicomdir <folder of DICOM files>
//        bench_media deid <folder of DICOM files>
//        bench_media tls <folder of DICOM files>
//        bench_media all <folder of DICOM files>
#include "BenchMachine.h"
#include "media/media.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    benchmachine::print();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const QString what = args.value(0);
    args = args.mid(1);
    if (what == QLatin1String("dicomdir"))
        return mediabench::dicomDir(args);
    if (what == QLatin1String("deid"))
        return mediabench::deidentification(args);
    if (what == QLatin1String("tls"))
        return mediabench::tlsMove(args);
    if (what == QLatin1String("all")) {
        int failed = mediabench::dicomDir(args);
        failed |= mediabench::deidentification(args);
        failed |= mediabench::tlsMove(args);
        return failed;
    }
    std::fprintf(stderr, "usage: bench_media dicomdir|deid|tls|all <folder of DICOM files>\n");
    return 2;
}
