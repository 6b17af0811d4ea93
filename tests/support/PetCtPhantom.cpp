#include "support/PetCtPhantom.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace testsupport {

namespace {

const char* const kScript = R"PY(
import sys, os, json, numpy as np, pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

folder, plan = sys.argv[1], json.loads(sys.argv[2])
W, H, D = plan['petSize']; sx, sy, sz = plan['petSpacing']
CW, CH, CD = plan['ctSize']; cx, cy, cz = plan['ctSpacing']
weight, dose, half = plan['weight'], 370e6, 6586.2
study = plan['study'] or generate_uid()
frame = generate_uid()
pet_series, ct_series = generate_uid(), generate_uid()
# Injected an hour before the series: Bq/ml of one SUVbw at the scan's start.
left = dose * 2 ** (-3600.0 / half)
per_suv = left / (weight * 1000.0)

# The body: an elliptic cylinder round the z axis; the spheres within it at several heights.
a, b = 0.42 * W * sx, 0.35 * H * sy
zext = D * sz
ring = min(57.2, 0.55 * min(a, b))
diameters = [10.0, 13.0, 17.0, 22.0, 28.0, 37.0]
spheres = []
for i, d in enumerate(diameters):
    t = np.radians(60.0 * i)
    spheres.append({'centre': [ring * np.cos(t) + 0.3, ring * np.sin(t) - 0.2, (i - 2.5) * 0.1 * zext + 0.1],
                    'diameter': d, 'suv': plan['sphereSuv'] * (0.5 + 0.1 * i)})

def values(X, Y, z, body, hot, outside):
    out = np.where((X / a) ** 2 + (Y / b) ** 2 <= 1.0, body, outside).astype(np.float64)
    for s in spheres:
        c, r = s['centre'], s['diameter'] / 2
        inside = (X - c[0]) ** 2 + (Y - c[1]) ** 2 + (z - c[2]) ** 2 <= r * r
        out[inside] = hot(s)
    return out

def base(modality, series, number, description, k, rows, cols, spacing, origin, thickness):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.128' if modality == 'PT' else '1.2.840.10008.5.1.4.1.1.2'
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(None, {}, file_meta=meta, preamble=b'\0' * 128)
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = modality
    ds.PatientName = 'PETCT^Phantom'
    ds.PatientID = plan['patientId']
    ds.PatientBirthDate = '19600101'
    ds.PatientSex = 'M'
    ds.PatientSize = '1.78'
    ds.PatientWeight = '%g' % weight
    ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.FrameOfReferenceUID = study, series, frame
    ds.StudyDate, ds.StudyTime = plan['date'], '101000'
    ds.SeriesDate, ds.SeriesTime = plan['date'], '101500'
    ds.AcquisitionDate, ds.AcquisitionTime = plan['date'], '101500'
    ds.StudyDescription = 'PET-CT WB'
    ds.BodyPartExamined = 'WHOLEBODY'
    ds.SeriesNumber, ds.InstanceNumber = number, k + 1
    ds.SeriesDescription = description
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.ImagePositionPatient = [origin[0], origin[1], origin[2] + k * spacing[2]]
    ds.SliceLocation = origin[2] + k * spacing[2]
    ds.PixelSpacing = [spacing[1], spacing[0]]
    ds.SliceThickness = thickness
    ds.Rows, ds.Columns = rows, cols
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, 'MONOCHROME2'
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, 16, 15
    return ds

# PET: Bq/ml as 16-bit words, each slice with its own slope.
px0, py0, pz0 = -(W - 1) / 2 * sx, -(H - 1) / 2 * sy, -(D - 1) / 2 * sz
X, Y = np.meshgrid(px0 + np.arange(W) * sx, py0 + np.arange(H) * sy)
pet_files = []
for k in range(D):
    z = pz0 + k * sz
    bq = values(X, Y, z, 1.0, lambda s: s['suv'], 0.0) * per_suv
    slope = max(bq.max(), 1.0) / 30000.0
    stored = np.round(bq / slope).astype(np.uint16)
    ds = base('PT', pet_series, 3, 'PET WB AC', k, H, W, (sx, sy, sz), (px0, py0, pz0), sz)
    ds.PixelRepresentation = 0
    ds.RescaleSlope, ds.RescaleIntercept = '%.10g' % slope, '0'
    ds.Units = 'BQML'
    ds.DecayCorrection = 'START'
    ds.CorrectedImage = ['DECY', 'ATTN', 'SCAT']
    drug = Dataset()
    drug.Radiopharmaceutical = 'Fluorodeoxyglucose'
    drug.RadiopharmaceuticalStartTime = '091500'
    drug.RadiopharmaceuticalStartDateTime = plan['date'] + '091500'
    drug.RadionuclideTotalDose = '%g' % dose
    drug.RadionuclideHalfLife = '%g' % half
    ds.RadiopharmaceuticalInformationSequence = [drug]
    ds.PixelData = stored.tobytes()
    name = os.path.join(folder, 'pet%04d.dcm' % k)
    ds.save_as(name, write_like_original=False)
    pet_files.append(name)

# CT: another matrix and other slices, starting and ending elsewhere.
ct_files = []
if CD > 0:
    cx0, cy0, cz0 = -(CW - 1) / 2 * cx + 1.1, -(CH - 1) / 2 * cy - 0.7, -(CD - 1) / 2 * cz + 7.3
    X, Y = np.meshgrid(cx0 + np.arange(CW) * cx, cy0 + np.arange(CH) * cy)
    for k in range(CD):
        z = cz0 + k * cz
        hu = values(X, Y, z, 30.0, lambda s: 60.0, -1000.0)
        ds = base('CT', ct_series, 2, 'CT WB 3.0 B31f', k, CH, CW, (cx, cy, cz), (cx0, cy0, cz0), cz)
        ds.PixelRepresentation = 1
        ds.RescaleSlope, ds.RescaleIntercept = '1', '-1024'
        ds.ConvolutionKernel = 'B31f'
        ds.WindowCenter, ds.WindowWidth = '40', '400'
        ds.PixelData = np.round(hu + 1024).astype(np.int16).tobytes()
        name = os.path.join(folder, 'ct%04d.dcm' % k)
        ds.save_as(name, write_like_original=False)
        ct_files.append(name)

print(json.dumps({'study': study, 'pet': pet_series, 'ct': ct_series if CD > 0 else '', 'perSuv': per_suv,
                  'petFiles': pet_files, 'ctFiles': ct_files, 'spheres': spheres}))
)PY";

QJsonArray triple(const std::array<double, 3>& v)
{
    return {v[0], v[1], v[2]};
}

QJsonArray triple(const std::array<int, 3>& v)
{
    return {v[0], v[1], v[2]};
}

} // namespace

bool writePetCtPhantom(const QString& folder, const PetCtPlan& plan, PetCtPhantom* phantom, QString* error)
{
    *phantom = PetCtPhantom();
    if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) {
        *error = QStringLiteral("/usr/bin/python3 is not installed");
        return false;
    }
    QDir().mkpath(folder);
    const QJsonObject args{{QStringLiteral("study"), plan.studyUid},
                           {QStringLiteral("patientId"), plan.patientId},
                           {QStringLiteral("date"), plan.studyDate},
                           {QStringLiteral("weight"), plan.weightKg},
                           {QStringLiteral("sphereSuv"), plan.sphereSuv},
                           {QStringLiteral("petSize"), triple(plan.petSize)},
                           {QStringLiteral("petSpacing"), triple(plan.petSpacing)},
                           {QStringLiteral("ctSize"), triple(plan.ctSize)},
                           {QStringLiteral("ctSpacing"), triple(plan.ctSpacing)}};
    bool ok = false;
    const QString out = runTool(QStringLiteral("/usr/bin/python3"),
                                {QStringLiteral("-c"), QString::fromUtf8(kScript), folder,
                                 QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact))},
                                &ok, 600000);
    const QJsonObject o = QJsonDocument::fromJson(out.trimmed().section(QLatin1Char('\n'), -1).toUtf8()).object();
    if (!ok || o.isEmpty()) {
        *error = QStringLiteral("pydicom/numpy PET/CT phantom failed: %1").arg(out.left(2000));
        return false;
    }
    phantom->studyUid = o.value(QStringLiteral("study")).toString();
    phantom->petSeriesUid = o.value(QStringLiteral("pet")).toString();
    phantom->ctSeriesUid = o.value(QStringLiteral("ct")).toString();
    phantom->unitsPerSuv = o.value(QStringLiteral("perSuv")).toDouble();
    for (const QJsonValue& v : o.value(QStringLiteral("petFiles")).toArray())
        phantom->petFiles << v.toString();
    for (const QJsonValue& v : o.value(QStringLiteral("ctFiles")).toArray())
        phantom->ctFiles << v.toString();
    for (const QJsonValue& v : o.value(QStringLiteral("spheres")).toArray()) {
        const QJsonObject s = v.toObject();
        PetCtSphere sphere;
        const QJsonArray c = s.value(QStringLiteral("centre")).toArray();
        for (int a = 0; a < 3; ++a)
            sphere.centreMm[size_t(a)] = c.at(a).toDouble();
        sphere.diameterMm = s.value(QStringLiteral("diameter")).toDouble();
        sphere.suv = s.value(QStringLiteral("suv")).toDouble();
        phantom->spheres.push_back(sphere);
    }
    if (phantom->petFiles.size() != plan.petSize[2] || phantom->ctFiles.size() != plan.ctSize[2]) {
        *error = QStringLiteral("phantom wrote %1 PET and %2 CT files").arg(phantom->petFiles.size()).arg(phantom->ctFiles.size());
        return false;
    }
    return true;
}

} // namespace testsupport
