#!/usr/bin/python3
"""Measurement reports of other tools, written and read with pydicom alone.

  foreign_reports.py write OUTDIR ARROW IMAGE...   two reports on the images (slices of one series):
      OUTDIR/cornerstone.dcm  as dcmjs's Cornerstone adapters store OHIF's measurements: Length,
                              Angle and Cobb angle (four-point POLYLINEs), Bidirectional (two axes),
                              elliptical, rectangle and freehand regions, and with ARROW = 1 an
                              arrow (a one-point POLYLINE without a value)
      OUTDIR/tid1500.dcm      a report written by hand from the template: a circle, a turned
                              ellipse and a polygon with statistics, a MULTIPOINT, a POINT, an
                              unclosed POLYLINE with an area, a SCOORD3D line in the plane of the
                              third image (a third of a slice off it) and one far from every image,
                              finding sites and qualitative evaluations, one group without a
                              tracking UID
  foreign_reports.py read PATH                     the predecessors and measurement groups of a report

Each prints JSON: the reports' instance UIDs and their groups, or what it found. A group is its
tracking identifier and UID, its numbers (concept meaning, value, unit), its regions (value type,
graphic type, number of points) and its codes (concept meaning: code meaning).
"""
import json
import os
import sys

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

COMPREHENSIVE_3D_SR = "1.2.840.10008.5.1.4.1.1.88.34"


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from sr_reference import code, item  # noqa: E402  (the same content items the reference writer builds)


def image_item(relationship, image):
    i = item(relationship, "IMAGE")
    ref = Dataset()
    ref.ReferencedSOPClassUID = image.SOPClassUID
    ref.ReferencedSOPInstanceUID = image.SOPInstanceUID
    i.ReferencedSOPSequence = Sequence([ref])
    return i


def scoord3d(relationship, graphic_type, points, frame_of_reference, concept=None):
    s = item(relationship, "SCOORD3D", concept)
    s.GraphicType = graphic_type
    s.GraphicData = [float(v) for p in points for v in p]
    s.ReferencedFrameOfReferenceUID = frame_of_reference
    return s


def in_patient(image, column, row, off_plane=0.0):
    """Image coordinates (the top left corner of the first pixel at 0, 0) in patient millimetres."""
    origin = [float(v) for v in image.ImagePositionPatient]
    o = [float(v) for v in image.ImageOrientationPatient]
    along_row, along_column = o[:3], o[3:]
    row_spacing, column_spacing = (float(v) for v in image.PixelSpacing)
    normal = [along_row[1] * along_column[2] - along_row[2] * along_column[1],
              along_row[2] * along_column[0] - along_row[0] * along_column[2],
              along_row[0] * along_column[1] - along_row[1] * along_column[0]]
    return [origin[i] + along_row[i] * column_spacing * (column - 0.5)
            + along_column[i] * row_spacing * (row - 0.5) + normal[i] * off_plane for i in range(3)]


def scoord(relationship, graphic_type, points, image, concept=None):
    s = item(relationship, "SCOORD", concept)
    s.GraphicType = graphic_type
    s.GraphicData = [float(v) for p in points for v in p]
    s.ContentSequence = Sequence([image_item("SELECTED FROM", image)])
    return s


UNITS = {"mm": "millimeter", "mm2": "square millimeter", "deg": "degree", "[hnsf'U]": "Hounsfield unit"}


def num(concept, value, unit, region=None):
    n = item("CONTAINS", "NUM", concept)
    measured = Dataset()
    measured.NumericValue = repr(value)
    measured.MeasurementUnitsCodeSequence = Sequence([code(unit, "UCUM", UNITS[unit])])
    n.MeasuredValueSequence = Sequence([measured])
    if region is not None:
        n.ContentSequence = Sequence([region])
    return n


LENGTH = ("410668003", "SCT", "Length")
AREA = ("42798000", "SCT", "Area")
ANGLE = ("1483009", "SCT", "Angle")
COBB = ("285285000", "SCT", "Cobb angle")
LONG_AXIS = ("103339001", "SCT", "Long Axis")
SHORT_AXIS = ("103340004", "SCT", "Short Axis")
MEAN = ("373098007", "SCT", "Mean")
SD = ("386136009", "SCT", "Standard Deviation")


def group(tracking_id, tracking_uid, content):
    g = item("CONTAINS", "CONTAINER", ("125007", "DCM", "Measurement Group"))
    g.ContinuityOfContent = "SEPARATE"
    head = []
    t = item("HAS OBS CONTEXT", "TEXT", ("112039", "DCM", "Tracking Identifier"))
    t.TextValue = tracking_id
    head.append(t)
    if tracking_uid:
        u = item("HAS OBS CONTEXT", "UIDREF", ("112040", "DCM", "Tracking Unique Identifier"))
        u.UID = tracking_uid
        head.append(u)
    g.ContentSequence = Sequence(head + content)
    return g


def code_item(relationship, concept, value):
    c = item(relationship, "CODE", concept)
    c.ConceptCodeSequence = Sequence([code(*value)])
    return c


def report(path, source, groups, description):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = COMPREHENSIVE_3D_SR
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SpecificCharacterSet = "ISO_IR 192"
    ds.SOPClassUID = COMPREHENSIVE_3D_SR
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    for keyword in ("PatientName", "PatientID", "PatientBirthDate", "PatientSex", "StudyInstanceUID",
                    "StudyDate", "StudyTime", "AccessionNumber", "StudyID", "ReferringPhysicianName"):
        setattr(ds, keyword, getattr(source, keyword, ""))
    ds.Modality = "SR"
    ds.SeriesInstanceUID = generate_uid()
    ds.SeriesNumber = 900 + len(description)
    ds.SeriesDescription = description
    ds.InstanceNumber = 1
    ds.Manufacturer = description
    ds.ContentDate = "20240102"
    ds.ContentTime = "101010"
    ds.CompletionFlag = "COMPLETE"
    ds.VerificationFlag = "UNVERIFIED"
    ds.ValueType = "CONTAINER"
    ds.ConceptNameCodeSequence = Sequence([code("126000", "DCM", "Imaging Measurement Report")])
    ds.ContinuityOfContent = "SEPARATE"
    template = Dataset()
    template.MappingResource = "DCMR"
    template.TemplateIdentifier = "1500"
    ds.ContentTemplateSequence = Sequence([template])
    measurements = item("CONTAINS", "CONTAINER", ("126010", "DCM", "Imaging Measurements"))
    measurements.ContinuityOfContent = "SEPARATE"
    measurements.ContentSequence = Sequence(groups)
    ds.ContentSequence = Sequence([
        code_item("HAS CONCEPT MOD", ("121058", "DCM", "Procedure reported"),
                  ("363679005", "SCT", "Imaging procedure")),
        measurements,
    ])
    ds.save_as(path, write_like_original=False)
    return ds.SOPInstanceUID


def write(outdir, arrow, paths):
    images = [pydicom.dcmread(p, stop_before_pixels=True) for p in paths]
    img = lambda k: images[k % len(images)]
    cs = "cornerstoneTools@^4.0.0:"
    # dcmjs: the region under the first number, INFERRED FROM; the Cornerstone tool in the identifier.
    dcmjs = [
        group(cs + "Length", generate_uid(),
              [num(LENGTH, 9.8, "mm", scoord("INFERRED FROM", "POLYLINE", [(2, 3), (11, 7)], img(0)))]),
        group(cs + "Angle", generate_uid(),
              [num(ANGLE, 118.2, "deg",
                   scoord("INFERRED FROM", "POLYLINE", [(3, 3), (8, 8), (8, 8), (13, 4)], img(0)))]),
        group(cs + "CobbAngle", generate_uid(),
              [num(COBB, 33.4, "deg",
                   scoord("INFERRED FROM", "POLYLINE", [(2, 2), (12, 4), (2, 9), (12, 14)], img(1)))]),
        group(cs + "Bidirectional", generate_uid(),
              [num(LONG_AXIS, 11.2, "mm", scoord("INFERRED FROM", "POLYLINE", [(3, 8), (13, 8)], img(1))),
               num(SHORT_AXIS, 5.4, "mm", scoord("INFERRED FROM", "POLYLINE", [(8, 5), (8, 11)], img(1)))]),
        group(cs + "EllipticalRoi", generate_uid(),
              [num(AREA, 56.5, "mm2",
                   scoord("INFERRED FROM", "ELLIPSE", [(4, 8), (12, 8), (8, 5), (8, 11)], img(2))),
               num(MEAN, 480.5, "[hnsf'U]"), num(SD, 398.1, "[hnsf'U]")]),
        group(cs + "RectangleRoi", generate_uid(),
              [num(AREA, 121.5, "mm2",
                   scoord("INFERRED FROM", "POLYLINE", [(2, 2), (14, 2), (14, 13), (2, 13), (2, 2)], img(2)))]),
        group(cs + "FreehandRoi", generate_uid(),
              [num(AREA, 766.1, "mm2",
                   scoord("INFERRED FROM", "POLYLINE",
                          [(1, 1), (15, 1), (15, 8), (14, 15), (8, 14), (1, 15), (1, 1)], img(3)))]),
    ]
    if arrow:
        dcmjs.append(group(cs + "ArrowAnnotate", generate_uid(), [
            code_item("CONTAINS", ("121071", "DCM", "Finding"), ("CORNERSTONEFREETEXT", "CST4", "Смотри сюда")),
            scoord("CONTAINS", "POLYLINE", [(6, 6)], img(0), ("111030", "DCM", "Image Region"))]))
    site = ("363698007", "SCT", "Finding Site")
    # By hand from the template: the region in the group, the numbers beside it.
    hand = [
        group("Lesion A", generate_uid(), [
            code_item("HAS CONCEPT MOD", site, ("10200004", "SCT", "Liver")),
            scoord("CONTAINS", "CIRCLE", [(8, 8), (8, 12)], img(3), ("111030", "DCM", "Image Region")),
            num(AREA, 50.27, "mm2"), num(MEAN, 512.0, "[hnsf'U]")]),
        group("Lesion B", "", [
            scoord("CONTAINS", "ELLIPSE", [(3, 3), (13, 13), (10, 6), (6, 10)], img(2),
                   ("111030", "DCM", "Image Region")),
            num(AREA, 44.4, "mm2"),
            code_item("CONTAINS", ("C00A77A1", "SRT", "Lesion margin"), ("112137", "DCM", "Spiculated"))]),
        group("Polygon stats", generate_uid(), [
            scoord("CONTAINS", "POLYLINE", [(2, 2), (12, 3), (9, 12), (2, 2)], img(1),
                   ("111030", "DCM", "Image Region")),
            num(AREA, 63.5, "mm2"), num(MEAN, 444.4, "[hnsf'U]"), num(SD, 12.5, "[hnsf'U]")]),
        group("Calcifications", generate_uid(), [
            code_item("HAS CONCEPT MOD", site, ("76752008", "SCT", "Breast")),
            scoord("CONTAINS", "MULTIPOINT", [(2, 2), (5, 9), (11, 4)], img(3), ("111030", "DCM", "Image Region"))]),
        group("Marker", generate_uid(), [
            scoord("CONTAINS", "POINT", [(7, 6)], img(0), ("111030", "DCM", "Image Region"))]),
        group("Open outline", generate_uid(), [
            scoord("CONTAINS", "POLYLINE", [(2, 2), (12, 2), (12, 10), (2, 10)], img(2),
                   ("111030", "DCM", "Image Region")),
            num(AREA, 77.7, "mm2")]),
        group("Spatial line", generate_uid(), [
            num(LENGTH, 6.5, "mm", scoord3d("INFERRED FROM", "POLYLINE",
                                            [in_patient(img(2), 3, 4, 0.4), in_patient(img(2), 12, 10, 0.4)],
                                            img(2).FrameOfReferenceUID))]),
        group("Far away", generate_uid(), [
            num(LENGTH, 12.0, "mm", scoord3d("INFERRED FROM", "POLYLINE",
                                             [in_patient(img(0), 3, 4, -40.0), in_patient(img(0), 12, 10, -40.0)],
                                             img(0).FrameOfReferenceUID))]),
    ]
    uids = [report(os.path.join(outdir, "cornerstone.dcm"), images[0], dcmjs, "dcmjs"),
            report(os.path.join(outdir, "tid1500.dcm"), images[0], hand, "by hand")]
    print(json.dumps({"reports": uids, "measurements": [describe(g) for g in dcmjs + hand]}))


def meaning(node):
    seq = node.get("ConceptNameCodeSequence")
    return seq[0].CodeMeaning if seq else ""


def describe(g):
    out = {"id": "", "uid": "", "numbers": [], "regions": [], "codes": []}

    def walk(node):
        for child in node.get("ContentSequence", []):
            vt = child.ValueType
            if vt == "TEXT" and meaning(child) == "Tracking Identifier":
                out["id"] = child.TextValue
            elif vt == "UIDREF" and meaning(child) == "Tracking Unique Identifier":
                out["uid"] = child.UID
            elif vt == "NUM":
                m = child.MeasuredValueSequence[0]
                out["numbers"].append([meaning(child), float(m.NumericValue),
                                       m.MeasurementUnitsCodeSequence[0].CodeValue])
            elif vt in ("SCOORD", "SCOORD3D"):
                dims = 3 if vt == "SCOORD3D" else 2
                out["regions"].append([vt, child.GraphicType, len(child.GraphicData) // dims])
            elif vt == "CODE":
                out["codes"].append(meaning(child) + ": " + child.ConceptCodeSequence[0].CodeMeaning)
            walk(child)

    walk(g)
    return out


def read(path):
    ds = pydicom.dcmread(path)
    groups = []

    def walk(node):
        for child in node.get("ContentSequence", []):
            if child.ValueType != "CONTAINER":
                continue
            seq = child.get("ConceptNameCodeSequence")
            if seq and seq[0].CodeValue == "125007":
                groups.append(describe(child))
            else:
                walk(child)

    walk(ds)
    predecessors = [sop.ReferencedSOPInstanceUID
                    for study in ds.get("PredecessorDocumentsSequence", [])
                    for series in study.get("ReferencedSeriesSequence", [])
                    for sop in series.get("ReferencedSOPSequence", [])]
    print(json.dumps({"predecessors": predecessors, "measurements": groups}))


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3] == "1", sys.argv[4:])
    elif sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        sys.exit("unknown command " + sys.argv[1])
