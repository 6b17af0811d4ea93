// Writes the seed corpus of the fuzz targets at run time, next to the sample files the script
// copies: fixture files (a series slice, a multi-frame file, nested sequences) into <files>, and
// the data set of every file in <files> as a peer would send it (selector byte + bare data set,
// implicit and explicit VR little endian) into <datasets>.

#include "support/DicomFixtures.h"

#include "dicom/dicom.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QDir>
#include <QFile>

#include <cstdio>
#include <vector>

namespace {

void writeNested(const QString& path, int depth)
{
    fixtures::SeriesPlan plan;
    plan.slices = 1;
    plan.customize = [depth](DcmDataset& ds, int) {
        DcmItem* item = &ds;
        for (int level = 0; level < depth; ++level) {
            DcmItem* next = nullptr;
            item->findOrCreateSequenceItem(DCM_ReferencedImageSequence, next, -2);
            if (next == nullptr)
                return;
            next->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3");
            item = next;
        }
    };
    fixtures::writeSingle(path, plan);
}

bool writeDataSet(const QString& source, const QString& target, E_TransferSyntax xfer, char selector)
{
    DcmFileFormat file;
    if (!dicom::loadFile(file, source, false))
        return false;
    DcmDataset* ds = file.getDataset();
    if (ds->chooseRepresentation(xfer, nullptr).bad() || !ds->canWriteXfer(xfer))
        return false;
    ds->transferInit();
    const Uint32 length = ds->calcElementLength(xfer, EET_ExplicitLength);
    if (length == 0 || length > (8u << 20))
        return false;
    std::vector<char> buffer(length + 1024);
    DcmOutputBufferStream out(buffer.data(), offile_off_t(buffer.size()));
    const OFCondition status = ds->write(out, xfer, EET_ExplicitLength, nullptr);
    ds->transferEnd();
    if (status.bad())
        return false;
    void* bytes = nullptr;
    offile_off_t written = 0;
    out.flushBuffer(bytes, written);
    QFile f(target);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(&selector, 1);
    f.write(static_cast<const char*>(bytes), qint64(written));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds <files folder> <datasets folder>\n");
        return 2;
    }
    dicom::registerCodecs();
    const QDir files(QString::fromLocal8Bit(argv[1]));
    const QDir datasets(QString::fromLocal8Bit(argv[2]));
    fixtures::SeriesPlan plan;
    plan.slices = 1;
    fixtures::writeSingle(files.filePath(QStringLiteral("fixture_slice.dcm")), plan);
    plan.slices = 3;
    fixtures::writeMultiFrame(files.filePath(QStringLiteral("fixture_frames.dcm")), plan, true);
    writeNested(files.filePath(QStringLiteral("fixture_nested.dcm")), 12);

    int written = 0;
    for (const QString& name : files.entryList(QDir::Files)) {
        const QString source = files.filePath(name);
        written += writeDataSet(source, datasets.filePath(name + QStringLiteral(".implicit")),
                                EXS_LittleEndianImplicit, 0);
        written += writeDataSet(source, datasets.filePath(name + QStringLiteral(".explicit")),
                                EXS_LittleEndianExplicit, 1);
    }
    std::printf("fuzz seeds: %d data sets\n", written);
    return written > 0 ? 0 : 1;
}
