// The DICOMDIR of a 2,000-file medium: our writer against the toolkit's dcmmkdir on the same files
// with the same profile, best of three runs each, in one run of the program.
#include "media.h"

#include "dicom/DicomDir.h"
#include "dicom/DicomFile.h"
#include "shell/portable.h"
#include "support/DicomFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace mediabench {

namespace {

constexpr int kFiles = 2000;

// The input folder's DICOM files when it has enough, else a series written now (128 x 128 CT).
QStringList inputFiles(const QString& folder, QTemporaryDir& work)
{
    QStringList files;
    if (!folder.isEmpty()) {
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (files.size() < kFiles && it.hasNext()) {
            const QString path = it.next();
            if (dicom::DicomFile::looksLikeDicom(path))
                files << path;
        }
    }
    if (files.size() >= kFiles)
        return files;
    std::printf("dicomdir_input: %d DICOM files in the folder, writing %d slices of 128 x 128\n", int(files.size()),
                kFiles);
    fixtures::SeriesPlan plan;
    plan.slices = kFiles;
    plan.rows = plan.columns = 128;
    plan.pixel = [](int x, int y, int z) { return (x * 7 + y * 13 + z) % 1000; };
    return fixtures::writeSeries(work.filePath(QStringLiteral("input")), plan).files;
}

bool runDcmmkdir(const QString& root, const QString& profile, QString* why)
{
    static const QHash<QString, QString> options = {
        {QStringLiteral("STD-GEN-CD"), QStringLiteral("-Pgp")},      {QStringLiteral("STD-GEN-DVD-JPEG"), QStringLiteral("-Pdv")},
        {QStringLiteral("STD-GEN-DVD-J2K"), QStringLiteral("-Pd2")}, {QStringLiteral("STD-GEN-USB-JPEG"), QStringLiteral("-Pfl")},
        {QStringLiteral("STD-GEN-USB-J2K"), QStringLiteral("-Pf2")}, {QStringLiteral("STD-GEN-MIME"), QStringLiteral("-Pmi")}};
    QProcess tool;
    tool.setWorkingDirectory(root);
    tool.start(QStringLiteral("dcmmkdir"), {options.value(profile), QStringLiteral("+I"), QStringLiteral("-nb"),
                                            QStringLiteral("+D"), QStringLiteral("DCMMKDIR"), QStringLiteral("+r"),
                                            QStringLiteral("DICOM")});
    if (!tool.waitForFinished(600000) || tool.exitCode() != 0) {
        *why = QString::fromLocal8Bit(tool.readAllStandardError()).left(400);
        return false;
    }
    return true;
}

} // namespace

int dicomDir(const QStringList& args)
{
    QTemporaryDir work;
    const QStringList sources = inputFiles(args.value(0), work);
    if (sources.size() < kFiles) {
        std::printf("dicomdir: could not make %d input files\n", kFiles);
        return 1;
    }
    const QString root = work.filePath(QStringLiteral("medium"));
    QStringList ids;
    for (int i = 0; i < kFiles; ++i) {
        ids << portable::mediumFileId(i + 1); // the names our exports give
        const QString target = QDir(root).filePath(ids.last());
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(sources[i], target)) {
            std::printf("dicomdir: could not copy %s\n", qPrintable(sources[i]));
            return 1;
        }
    }
    qint64 ours = -1;
    qint64 theirs = -1;
    QString profile;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        QString error;
        dicom::media::WriteReport report;
        if (!dicom::media::writeDicomDir(root, ids, dicom::media::Medium::Usb, &error, &report)
            || !report.leftOut.isEmpty()) {
            std::printf("dicomdir: our writer failed: %s %s\n", qPrintable(error), qPrintable(report.leftOut.value(0)));
            return 1;
        }
        const qint64 ms = timer.elapsed();
        ours = ours < 0 ? ms : std::min(ours, ms);
        profile = report.profile;
        timer.restart();
        if (!runDcmmkdir(root, profile, &error)) {
            std::printf("dicomdir: dcmmkdir failed: %s\n", qPrintable(error));
            return 1;
        }
        const qint64 toolMs = timer.elapsed();
        theirs = theirs < 0 ? toolMs : std::min(theirs, toolMs);
    }
    std::printf("dicomdir_profile: %s\n", qPrintable(profile));
    std::printf("dicomdir_ours: %lld ms\n", static_cast<long long>(ours));
    std::printf("dicomdir_dcmmkdir: %lld ms\n", static_cast<long long>(theirs));
    std::printf("dicomdir_ratio: %.2f\n", theirs > 0 ? double(ours) / double(theirs) : 0.0);
    return 0;
}

} // namespace mediabench
