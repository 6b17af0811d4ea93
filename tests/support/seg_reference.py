#!/usr/bin/python3
"""Segmentations and structure sets written and read the way other tools do, with pydicom and numpy.

  seg_reference.py read-seg FILE
      Reads a SEG frame by frame: per segment number, each plane position with its mask (binary:
      the bits packed least significant first, as hex; fractional: the raw values).
  seg_reference.py write-seg OUT (--binary | --occupancy | --probability) [--oblique]
                   [--max-zero] [--truncate] [--cut] [--undescribed] [--unplaced] [--turned] [--thick]
      Writes a SEG of two segments on 7 x 5 pixel frames (bits of one frame run into the next),
      0.7 x 0.9 mm pixels, three planes 1.25 mm apart, frames in a scrambled order, sources that
      exist nowhere. Prints what a reader must make of it: per segment its label, colour and, per
      plane position, the values scaled to 0..255, and its volume in ml. With --thick the planes
      are 3 mm apart, 6 mm thick, and Spacing Between Slices is left out.
  seg_reference.py write-rtstruct OUT [--bad] IMAGE...
      Writes a structure set on the images' grid: a square with a square hole on the second image,
      a triangle on the third; with --bad also a bow-tie, a single point, a contour of 1,000,000
      points and a contour whose coordinate count is not a multiple of three. Prints per region
      the image index and the pixels whose centres lie inside (even-odd), packed as hex.
"""
import json
import struct
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian, generate_uid

SEG = "1.2.840.10008.5.1.4.1.1.66.4"
RTSTRUCT = "1.2.840.10008.5.1.4.1.1.481.3"
CT = "1.2.840.10008.5.1.4.1.1.2"


def code(value, scheme, meaning):
    c = Dataset()
    c.CodeValue = value
    c.CodingSchemeDesignator = scheme
    c.CodeMeaning = meaning
    return c


def packed_hex(bits):
    return np.packbits(np.asarray(bits, dtype=np.uint8).ravel(), bitorder="little").tobytes().hex()


def srgb_to_dicom_lab(rgb):
    """sRGB (0..255) to PS3.3 C.10.7.1.1 scaled CIELab, D65."""
    c = np.asarray(rgb, dtype=float) / 255.0
    lin = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    m = np.array([[0.4124564, 0.3575761, 0.1804375], [0.2126729, 0.7151522, 0.0721750],
                  [0.0193339, 0.1191920, 0.9503041]])
    xyz = m @ lin / np.array([0.95047, 1.0, 1.08883])
    d = 6 / 29
    f = np.where(xyz > d ** 3, np.cbrt(xyz), xyz / (3 * d * d) + 4 / 29)
    L, a, b = 116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])
    return [int(round(L / 100 * 65535)), int(round((a + 128) / 255 * 65535)), int(round((b + 128) / 255 * 65535))]


def base_dataset(sop_class, modality):
    ds = Dataset()
    ds.SpecificCharacterSet = "ISO_IR 192"
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = generate_uid()
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()
    ds.Modality = modality
    ds.PatientName = "Reference^Patient"
    ds.PatientID = "REF1"
    ds.PatientBirthDate = ""
    ds.PatientSex = "O"
    ds.StudyDate = "20240305"
    ds.StudyTime = "143015"
    ds.ReferringPhysicianName = ""
    ds.StudyID = "1"
    ds.AccessionNumber = ""
    ds.SeriesNumber = 77
    ds.InstanceNumber = 1
    ds.Manufacturer = "Reference"
    ds.FrameOfReferenceUID = generate_uid()
    return ds


def undefined_lengths(ds):
    """Sequences and items with delimiters instead of lengths, as many tools write them."""
    for elem in ds:
        if elem.VR == "SQ":
            elem.is_undefined_length = True
            for item in elem.value:
                item.is_undefined_length_sequence_item = True
                undefined_lengths(item)


def save(ds, out, implicit=False):
    undefined_lengths(ds)
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = ImplicitVRLittleEndian if implicit else ExplicitVRLittleEndian
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = implicit
    ds.save_as(out, write_like_original=False)


def read_seg(path):
    ds = pydicom.dcmread(path)
    rows, cols, frames = int(ds.Rows), int(ds.Columns), int(ds.NumberOfFrames)
    n = rows * cols
    raw = np.frombuffer(ds.PixelData, dtype=np.uint8)
    binary = ds.SegmentationType == "BINARY"
    if binary:
        values = np.unpackbits(raw, bitorder="little")[: frames * n].reshape(frames, n)
    else:
        values = raw[: frames * n].reshape(frames, n)
    shared = ds.SharedFunctionalGroupsSequence[0] if "SharedFunctionalGroupsSequence" in ds else Dataset()
    out = {}
    for f, item in enumerate(ds.PerFrameFunctionalGroupsSequence):
        ident = item.get("SegmentIdentificationSequence") or shared.get("SegmentIdentificationSequence")
        number = str(int(ident[0].ReferencedSegmentNumber))
        position = [float(v) for v in item.PlanePositionSequence[0].ImagePositionPatient]
        planes = out.setdefault(number, [])
        for p in planes:
            if np.allclose(p["position"], position, atol=1e-4):
                p["values"] = np.maximum(p["values"], values[f])
                break
        else:
            planes.append({"position": position, "values": values[f].copy()})
    for planes in out.values():
        for p in planes:
            v = p.pop("values")
            if binary:
                p["bits"] = packed_hex(v)
            else:
                p["values"] = v.tolist()
    labels = {str(int(s.SegmentNumber)): s.SegmentLabel for s in ds.SegmentSequence}
    print(json.dumps({"rows": rows, "columns": cols, "frames": frames, "segments": out, "labels": labels}))


def write_seg(out, args):
    mode = "binary" if "--binary" in args else ("occupancy" if "--occupancy" in args else "probability")
    rows, cols, planes = 5, 7, 3
    thick = "--thick" in args
    spacing = 3.0 if thick else 1.25
    if "--oblique" in args:
        row_dir = np.array([0.8660254037844387, 0.5, 0.0])
        col_dir = np.array([-0.12940952255126037, 0.2241438680420134, -0.9659258262890683])
    else:
        row_dir, col_dir = np.array([1.0, 0.0, 0.0]), np.array([0.0, 1.0, 0.0])
    normal = np.cross(row_dir, col_dir)
    origin = np.array([-20.5, 13.25, 41.0])
    positions = [origin + k * spacing * normal for k in range(planes)]
    rng = np.random.default_rng(7)
    maximum = 0 if "--max-zero" in args else 200
    colours = {1: (255, 0, 0), 2: (40, 180, 90)}

    ds = base_dataset(SEG, "SEG")
    ds.ImageType = ["DERIVED", "PRIMARY"]
    ds.ContentLabel = "REFERENCE_SEG"
    ds.ContentDescription = "Written by the reference"
    ds.ContentCreatorName = "Reference^Reader"
    ds.ContentDate = "20240305"
    ds.ContentTime = "143015"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows, ds.Columns = rows, cols
    ds.BitsAllocated = 1 if mode == "binary" else 8
    ds.BitsStored = ds.BitsAllocated
    ds.HighBit = ds.BitsAllocated - 1
    ds.PixelRepresentation = 0
    ds.LossyImageCompression = "00"
    if mode == "binary":
        ds.SegmentationType = "BINARY"
    else:
        ds.SegmentationType = "FRACTIONAL"
        ds.SegmentationFractionalType = mode.upper()
        ds.MaximumFractionalValue = maximum
    segments = []
    for number in (1, 2):
        s = Dataset()
        s.SegmentNumber = number
        s.SegmentLabel = ["Liver", "Lesion"][number - 1]
        s.SegmentAlgorithmType = "AUTOMATIC"
        s.SegmentAlgorithmName = "Reference"
        s.SegmentedPropertyCategoryCodeSequence = Sequence([code("123037004", "SCT", "Anatomical Structure")])
        s.SegmentedPropertyTypeCodeSequence = Sequence([code("10200004", "SCT", "Liver")] if number == 1 else
                                                       [code("52988006", "SCT", "Lesion")])
        s.RecommendedDisplayCIELabValue = srgb_to_dicom_lab(colours[number])
        segments.append(s)
    ds.SegmentSequence = Sequence(segments)
    shared = Dataset()
    orient = Dataset()
    orient.ImageOrientationPatient = [round(float(v), 10) for v in np.concatenate([row_dir, col_dir])]
    shared.PlaneOrientationSequence = Sequence([orient])
    measures = Dataset()
    measures.PixelSpacing = [0.7, 0.9]
    measures.SliceThickness = 6.0 if thick else spacing
    if not thick:
        measures.SpacingBetweenSlices = spacing
    shared.PixelMeasuresSequence = Sequence([measures])
    ds.SharedFunctionalGroupsSequence = Sequence([shared])

    # Segment 1 on all planes, segment 2 on the last two; scrambled.
    frames = [(1, k) for k in range(planes)] + [(2, k) for k in range(1, planes)]
    if "--undescribed" in args:
        frames.append((7, 0))
    unplaced = 1 if "--unplaced" in args else -1  # this frame (of the scrambled order) has no position
    turned = 2 if "--turned" in args else -1  # this frame lies in another orientation
    order = [3, 0, 4, 2, 1] + list(range(5, len(frames)))
    frames = [frames[i] for i in order]
    values = []
    for segment, k in frames:
        if mode == "binary":
            v = (rng.random(rows * cols) < 0.45).astype(np.uint8)
            v[0] = 1  # never an empty frame
        else:
            v = rng.integers(0, maximum + 1 if maximum else 256, rows * cols).astype(np.uint8)
        values.append(v)
    per_frame = []
    for (segment, k), v in zip(frames, values):
        item = Dataset()
        ident = Dataset()
        ident.ReferencedSegmentNumber = segment
        item.SegmentIdentificationSequence = Sequence([ident])
        pos = Dataset()
        pos.ImagePositionPatient = [round(float(x), 6) for x in positions[k]]
        if len(per_frame) != unplaced:
            item.PlanePositionSequence = Sequence([pos])
        if len(per_frame) == turned:
            own = Dataset()
            own.ImageOrientationPatient = [0.0, 1.0, 0.0, 0.0, 0.0, -1.0]
            item.PlaneOrientationSequence = Sequence([own])
        elif "--turned" in args:
            item.PlaneOrientationSequence = Sequence([orient])  # the same, given per frame as well
        content = Dataset()
        content.DimensionIndexValues = [segment, k + 1]
        item.FrameContentSequence = Sequence([content])
        derivation = Dataset()
        derivation.DerivationCodeSequence = Sequence([code("113076", "DCM", "Segmentation")])
        source = Dataset()
        source.ReferencedSOPClassUID = CT
        source.ReferencedSOPInstanceUID = generate_uid()  # an image nobody has
        source.PurposeOfReferenceCodeSequence = Sequence(
            [code("121322", "DCM", "Source image for image processing operation")])
        derivation.SourceImageSequence = Sequence([source])
        item.DerivationImageSequence = Sequence([derivation])
        per_frame.append(item)
    ds.PerFrameFunctionalGroupsSequence = Sequence(per_frame)
    ds.NumberOfFrames = len(frames)
    if mode == "binary":
        data = np.packbits(np.concatenate(values), bitorder="little").tobytes()
    else:
        data = np.concatenate(values).tobytes()
    if "--truncate" in args:
        # Short of the last frame, which a reader then leaves out.
        frame_bytes = rows * cols * ds.BitsAllocated / 8
        data = data[: int(frame_bytes * (len(frames) - 1))]
    if len(data) % 2:
        data += b"\0"
    ds.PixelData = data
    ds["PixelData"].VR = "OB"
    save(ds, out)
    if "--cut" in args:
        # The file ends inside the last frame; its length still claims all of them.
        with open(out, "r+b") as f:
            f.truncate(f.seek(0, 2) - 3)

    expected = {}
    complete = len(frames) - (1 if "--truncate" in args or "--cut" in args else 0)
    for f, ((segment, k), v) in enumerate(zip(frames, values)):
        if f >= complete or f in (unplaced, turned) or segment not in colours:
            continue
        if mode == "binary":
            scaled = v.astype(int) * 255
        elif maximum == 0:
            continue
        else:
            scaled = np.minimum(255, np.floor(v.astype(float) * 255 / maximum + 0.5)).astype(int)
        expected.setdefault(str(segment), []).append(
            {"position": [float(x) for x in positions[k]], "values": scaled.tolist()})
    volumes = {}
    for segment, planes_of in expected.items():
        v = np.asarray([p["values"] for p in planes_of], dtype=float)
        voxels = (v >= 128).sum() if mode == "probability" else v.sum() / 255.0
        volumes[segment] = float(voxels * 0.7 * 0.9 * spacing / 1000.0)
    print(json.dumps({"path": out, "colours": {str(k): list(v) for k, v in colours.items()},
                      "labels": {"1": "Liver", "2": "Lesion"}, "planes": [[float(x) for x in p] for p in positions],
                      "segments": expected, "volumesMl": volumes}))


def inside_even_odd(polygons, cols, rows):
    """Pixel centres (c, r) inside an odd number of the polygons (pixel coordinates)."""
    cc, rr = np.meshgrid(np.arange(cols, dtype=float), np.arange(rows, dtype=float))
    inside = np.zeros((rows, cols), dtype=bool)
    for poly in polygons:
        x, y = np.asarray(poly, dtype=float).T
        x2, y2 = np.roll(x, -1), np.roll(y, -1)
        for a, b, c, d in zip(x, y, x2, y2):
            if b == d:
                continue
            crosses = (np.minimum(b, d) <= rr) & (rr < np.maximum(b, d))
            xc = a + (rr - b) * (c - a) / (d - b)
            # A centre on an edge would make the answer depend on convention: the shapes avoid it.
            assert not np.any(crosses & (np.abs(xc - cc) < 1e-6)), "pixel centre on an edge"
            inside ^= crosses & (xc < cc)
    return inside


def write_rtstruct(out, args):
    paths = [a for a in args if not a.startswith("--")]
    images = [pydicom.dcmread(p, stop_before_pixels=True) for p in paths]
    first = images[0]
    iop = np.array([float(v) for v in first.ImageOrientationPatient])
    row_dir, col_dir = iop[:3], iop[3:]
    normal = np.cross(row_dir, col_dir)
    images.sort(key=lambda im: float(np.dot(normal, [float(v) for v in im.ImagePositionPatient])))
    row_spacing, col_spacing = (float(v) for v in first.PixelSpacing)
    rows, cols = int(first.Rows), int(first.Columns)

    def patient(image, pts):
        o = np.array([float(v) for v in image.ImagePositionPatient])
        return [o + c * col_spacing * row_dir + r * row_spacing * col_dir for c, r in pts]

    # name, colour, image index, contours in pixel coordinates, geometric type; None colour: none given
    rois = [
        ("Square with hole", (220, 40, 40), 1,
         [[(1.5, 1.5), (11.5, 1.5), (11.5, 9.5), (1.5, 9.5)], [(4.5, 3.5), (8.5, 3.5), (8.5, 6.5), (4.5, 6.5)]]),
        ("Triangle", None, 2, [[(2.5, 0.5), (12.5, 4.5), (3.5, 10.5)]]),
    ]
    bad = "--bad" in args
    if bad:
        rois.append(("Bow-tie", (0, 0, 255), 3, [[(1.5, 1.5), (9.5, 8.5), (9.5, 1.5), (1.5, 8.5)]]))
    ds = base_dataset(RTSTRUCT, "RTSTRUCT")
    for key in ("StudyInstanceUID", "FrameOfReferenceUID", "PatientName", "PatientID"):
        if key in first:
            setattr(ds, key, getattr(first, key))
    del ds.FrameOfReferenceUID
    ds.StructureSetLabel = "REFERENCE"
    ds.StructureSetDate = "20240305"
    ds.StructureSetTime = "143015"
    ref_frame = Dataset()
    ref_frame.FrameOfReferenceUID = first.FrameOfReferenceUID
    study = Dataset()
    study.ReferencedSOPClassUID = "1.2.840.10008.3.1.2.3.1"
    study.ReferencedSOPInstanceUID = first.StudyInstanceUID
    series = Dataset()
    series.SeriesInstanceUID = first.SeriesInstanceUID
    contour_images = []
    for im in images:
        ci = Dataset()
        ci.ReferencedSOPClassUID = im.SOPClassUID
        ci.ReferencedSOPInstanceUID = im.SOPInstanceUID
        contour_images.append(ci)
    series.ContourImageSequence = Sequence(contour_images)
    study.RTReferencedSeriesSequence = Sequence([series])
    ref_frame.RTReferencedStudySequence = Sequence([study])
    ds.ReferencedFrameOfReferenceSequence = Sequence([ref_frame])

    roi_items, contour_items, observations = [], [], []
    expected = {}

    def add_roi(number, name, colour, contours):
        r = Dataset()
        r.ROINumber = number
        r.ReferencedFrameOfReferenceUID = first.FrameOfReferenceUID
        r.ROIName = name
        r.ROIGenerationAlgorithm = "MANUAL"
        roi_items.append(r)
        c = Dataset()
        c.ReferencedROINumber = number
        if colour:
            c.ROIDisplayColor = list(colour)
        c.ContourSequence = Sequence(contours)
        contour_items.append(c)
        o = Dataset()
        o.ObservationNumber = number
        o.ReferencedROINumber = number
        o.RTROIInterpretedType = "ORGAN"
        o.ROIInterpreter = ""
        observations.append(o)

    def contour(points, kind="CLOSED_PLANAR"):
        c = Dataset()
        c.ContourGeometricType = kind
        flat = [round(float(v), 4) for p in points for v in p]
        c.NumberOfContourPoints = len(points)
        c.ContourData = flat
        return c

    for number, (name, colour, index, polys) in enumerate(rois, start=1):
        add_roi(number, name, colour, [contour(patient(images[index], poly)) for poly in polys])
        expected[name] = {"image": index, "colour": list(colour) if colour else None,
                          "mask": packed_hex(inside_even_odd(polys, cols, rows))}
    if bad:
        n = len(rois)
        add_roi(n + 1, "Point", None, [contour(patient(images[0], [(3.5, 3.5)]), "POINT")])
        # A circle of 1,000,000 points; no pixel centre lies near it.
        t = np.linspace(0, 2 * np.pi, 1000000, endpoint=False)
        cx, cy, radius = 6.2, 5.4, 4.3
        o = np.array([float(v) for v in images[0].ImagePositionPatient])
        pts = (o[None, :] + (cx + radius * np.cos(t))[:, None] * col_spacing * row_dir[None, :]
               + (cy + radius * np.sin(t))[:, None] * row_spacing * col_dir[None, :])
        text = "\\".join("%.4f" % v for v in pts.ravel())
        if len(text) % 2:
            text += " "
        big = Dataset()
        big.ContourGeometricType = "CLOSED_PLANAR"
        big.NumberOfContourPoints = len(t)
        # pydicom would make three million numbers of it on writing: the text goes in afterwards.
        big.ContourData = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 0.5]
        long_contour = text.encode()
        add_roi(n + 2, "Circle", (255, 255, 0), [big])
        cc, rr = np.meshgrid(np.arange(cols, dtype=float), np.arange(rows, dtype=float))
        distance = np.hypot(cc - cx, rr - cy)
        assert np.all(np.abs(distance - radius) > 0.01)
        expected["Circle"] = {"image": 0, "colour": [255, 255, 0], "mask": packed_hex(distance < radius)}
        broken = contour(patient(images[2], [(1.5, 1.5), (5.5, 1.5), (5.5, 5.5)]))
        broken.ContourData = broken.ContourData[:-2]
        add_roi(n + 3, "Broken", None, [broken])
    ds.StructureSetROISequence = Sequence(roi_items)
    ds.ROIContourSequence = Sequence(contour_items)
    ds.RTROIObservationsSequence = Sequence(observations)
    # Implicit VR, as planning systems write them: a long contour's values pass 64 KiB.
    save(ds, out, implicit=True)
    if bad:
        placeholder = b"1.0\\2.0\\3.0\\4.0\\5.0\\6.0\\7.0\\8.0\\9.0\\0.5 "  # padded to even
        tag = struct.pack("<HH", 0x3006, 0x0050)
        with open(out, "rb") as f:
            data = f.read()
        old = tag + struct.pack("<I", len(placeholder)) + placeholder
        assert data.count(old) == 1
        # Sequences and items have no lengths of their own: nothing else to mend.
        data = data.replace(old, tag + struct.pack("<I", len(long_contour)) + long_contour)
        with open(out, "wb") as f:
            f.write(data)
    print(json.dumps({"path": out, "series": first.SeriesInstanceUID, "rois": expected}))


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "read-seg":
        read_seg(args[0])
    elif command == "write-seg":
        write_seg(args[0], args[1:])
    elif command == "write-rtstruct":
        write_rtstruct(args[0], args[1:])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
