#include "support/PetPhantom.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

namespace testsupport {

namespace {

const char* const kScript = R"PY(
import sys, os, numpy as np, pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

folder, decay, weight = sys.argv[1], sys.argv[2], float(sys.argv[3])
W, H, D = 40, 36, 20
sx, sy, sz = 2.0, 2.5, 3.0
dose, half = 350e6, 6586.2
mass = weight if weight > 0 else 82.0
big_c, big_r, big_suv = (12.0, 18.0, 10.0), 14.0, 8.0
small_c, small_r, small_suv = (30.0, 14.0, 9.0), 5.0, 16.0
bg = 1.0

z, y, x = np.meshgrid(np.arange(D), np.arange(H), np.arange(W), indexing='ij')
def inside(c, r):
    return ((x - c[0]) * sx) ** 2 + ((y - c[1]) * sy) ** 2 + ((z - c[2]) * sz) ** 2 <= r * r
suv = np.full((D, H, W), bg)
suv[inside(big_c, big_r)] = big_suv
suv[inside(small_c, small_r)] = small_suv

if decay == 'START':
    series_date, series_time, acq_time = '20260302', '004000', '004000'
    start_time, start_dt = '234000', None  # the evening before: 3600 s
    left = dose * 2 ** (-3600.0 / half)
else:
    series_date, series_time, acq_time = '20260302', '101500', '101500'
    start_time, start_dt = '091000', '20260302091000'
    left = dose
factor = mass * 1000.0 / left  # Bq/ml -> SUVbw
bqml = suv / factor

study, series, frame = generate_uid(), generate_uid(), generate_uid()
dequant = np.zeros_like(bqml)
for k in range(D):
    plane = bqml[k]
    slope = plane.max() / 30000.0 * (1.0 + 0.01 * k)
    stored = np.round(plane / slope).astype(np.uint16)
    dequant[k] = stored.astype(np.float64) * float('%.10g' % slope)
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.128'
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(None, {}, file_meta=meta, preamble=b'\0' * 128)
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = 'PT'
    ds.PatientName = 'PET^Phantom'
    ds.PatientID = 'PET1'
    ds.PatientSex = 'M'
    ds.PatientSize = '1.78'
    if weight > 0:
        ds.PatientWeight = '%g' % weight
    ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.FrameOfReferenceUID = study, series, frame
    ds.StudyDate, ds.StudyTime = series_date, series_time
    ds.SeriesDate, ds.SeriesTime = series_date, series_time
    ds.AcquisitionDate, ds.AcquisitionTime = series_date, acq_time
    ds.SeriesNumber, ds.InstanceNumber = 3, k + 1
    ds.SeriesDescription = 'PET ' + decay
    ds.Units = 'BQML'
    ds.DecayCorrection = decay
    ds.CorrectedImage = ['DECY', 'ATTN', 'SCAT']
    drug = Dataset()
    drug.Radiopharmaceutical = 'Fluorodeoxyglucose'
    drug.RadiopharmaceuticalStartTime = start_time
    if start_dt:
        drug.RadiopharmaceuticalStartDateTime = start_dt
    drug.RadionuclideTotalDose = '%g' % dose
    drug.RadionuclideHalfLife = '%g' % half
    ds.RadiopharmaceuticalInformationSequence = [drug]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.ImagePositionPatient = [-40.0, -45.0, -30.0 + k * sz]
    ds.PixelSpacing = [sy, sx]
    ds.SliceThickness = sz
    ds.Rows, ds.Columns = H, W
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, 'MONOCHROME2'
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.RescaleSlope, ds.RescaleIntercept = '%.10g' % slope, '0'
    ds.PixelData = stored.tobytes()
    ds.save_as(os.path.join(folder, 'pet%03d.dcm' % k), write_like_original=False)

truth = dequant * factor
def stats_of(mask):
    return truth[mask]
big = inside(big_c, big_r)
print('bigSuv %.12g' % stats_of(big).mean())
print('bigVoxels %d' % big.sum())
print('backgroundSuv %.12g' % truth[0, 0, 0])
# SUVpeak of the small sphere: the sphere of 6.2 mm centred on each voxel of a box around it.
box = (np.abs(x - small_c[0]) <= 4) & (np.abs(y - small_c[1]) <= 3) & (np.abs(z - small_c[2]) <= 2)
best = -1.0
for (k, j, i) in zip(*np.nonzero(box)):
    ball = ((x - i) * sx) ** 2 + ((y - j) * sy) ** 2 + ((z - k) * sz) ** 2 <= 6.2 ** 2
    best = max(best, truth[ball].mean())
print('smallMax %.12g' % truth[box].max())
print('smallPeak %.12g' % best)
print('geometry %d %d %d %g %g %g' % (W, H, D, sx, sy, sz))
print('big %g %g %g %g' % (big_c + (big_r,)))
print('small %g %g %g %g' % (small_c + (small_r,)))
)PY";

} // namespace

bool writePetPhantom(const QString& folder, const QString& decay, PetPhantom* phantom, QString* error, double weightKg)
{
    *phantom = PetPhantom();
    if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) {
        *error = QStringLiteral("/usr/bin/python3 is not installed");
        return false;
    }
    bool ok = false;
    const QString out = runTool(QStringLiteral("/usr/bin/python3"),
                                {QStringLiteral("-c"), QString::fromUtf8(kScript), folder, decay, QString::number(weightKg)}, &ok,
                                120000);
    if (!ok) {
        *error = QStringLiteral("pydicom/numpy phantom failed: %1").arg(out);
        return false;
    }
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.simplified().split(QLatin1Char(' '));
        const auto n = [&f](int i) { return i < f.size() ? f.at(i).toDouble() : 0.0; };
        if (f.first() == QLatin1String("bigSuv"))
            phantom->bigSuv = n(1);
        else if (f.first() == QLatin1String("bigVoxels"))
            phantom->bigVoxels = n(1);
        else if (f.first() == QLatin1String("backgroundSuv"))
            phantom->backgroundSuv = n(1);
        else if (f.first() == QLatin1String("smallMax"))
            phantom->smallMax = n(1);
        else if (f.first() == QLatin1String("smallPeak"))
            phantom->smallPeak = n(1);
        else if (f.first() == QLatin1String("geometry")) {
            phantom->width = int(n(1));
            phantom->height = int(n(2));
            phantom->depth = int(n(3));
            phantom->spacingX = n(4);
            phantom->spacingY = n(5);
            phantom->spacingZ = n(6);
        } else if (f.first() == QLatin1String("big")) {
            for (int i = 0; i < 3; ++i)
                phantom->bigCentre[i] = n(1 + i);
            phantom->bigRadius = n(4);
        } else if (f.first() == QLatin1String("small")) {
            for (int i = 0; i < 3; ++i)
                phantom->smallCentre[i] = n(1 + i);
            phantom->smallRadius = n(4);
        }
    }
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("pet*.dcm")}, QDir::Files, QDir::Name))
        phantom->files << dir.filePath(name);
    if (phantom->files.size() != phantom->depth || phantom->depth == 0) {
        *error = QStringLiteral("phantom wrote %1 files: %2").arg(phantom->files.size()).arg(out);
        return false;
    }
    return true;
}

} // namespace testsupport
