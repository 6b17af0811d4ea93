# An ultrasound image written by pydicom, independent of the program's writers: a B-mode sector
# region in cm above a spectral Doppler strip in seconds and cm/s, as scanners store them.
# With a frame count, a cine loop of that many frames, timed by Frame Time (a number of ms) or by
# a Frame Time Vector ("vector": 30 ms and 50 ms between frames in turn).
# Usage: make_ultrasound.py <out.dcm> [frames timing]
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

out = sys.argv[1]
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.6.1"
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = FileDataset(out, {}, file_meta=meta, preamble=b"\0" * 128)
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.StudyInstanceUID = generate_uid()
ds.SeriesInstanceUID = generate_uid()
ds.PatientName = "US^TEST"
ds.PatientID = "US1"
ds.Modality = "US"
ds.StudyDate = "20261218"
ds.SeriesNumber = 1
ds.InstanceNumber = 1
ds.Rows = 120
ds.Columns = 160
ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = "MONOCHROME2"
ds.BitsAllocated = 8
ds.BitsStored = 8
ds.HighBit = 7
ds.PixelRepresentation = 0
frames = int(sys.argv[2]) if len(sys.argv) > 2 else 1
img = np.zeros((frames, 120, 160), np.uint8)
img[:, 10:70, 20:140] = 120
img[:, 85:115, :] = 60
for f in range(frames):
    img[f, 0:8, f % 160] = 255  # a mark that moves from frame to frame
if frames > 1:
    ds.SOPClassUID = meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.3.1"
    ds.NumberOfFrames = frames
    if sys.argv[3] == "vector":
        ds.FrameIncrementPointer = pydicom.tag.Tag(0x0018, 0x1065)
        ds.FrameTimeVector = [0] + [30 if i % 2 else 50 for i in range(1, frames)]
    else:
        ds.FrameIncrementPointer = pydicom.tag.Tag(0x0018, 0x1063)
        ds.FrameTime = sys.argv[3]
ds.PixelData = img.tobytes()


def region(fmt, kind, x0, y0, x1, y1, ux, uy, dx, dy, ref_y=None):
    r = Dataset()
    r.RegionSpatialFormat = fmt
    r.RegionDataType = kind
    r.RegionFlags = 0
    r.RegionLocationMinX0 = x0
    r.RegionLocationMinY0 = y0
    r.RegionLocationMaxX1 = x1
    r.RegionLocationMaxY1 = y1
    r.PhysicalUnitsXDirection = ux
    r.PhysicalUnitsYDirection = uy
    r.PhysicalDeltaX = dx
    r.PhysicalDeltaY = dy
    if ref_y is not None:
        r.ReferencePixelY0 = ref_y
    return r


ds.SequenceOfUltrasoundRegions = [
    region(1, 1, 0, 0, 159, 79, 3, 3, 0.02, 0.03),  # 2D tissue, cm both ways
    region(3, 3, 0, 80, 159, 119, 4, 7, 0.01, 2.0, ref_y=100),  # spectral Doppler
]
ds.save_as(out, write_like_original=False)
