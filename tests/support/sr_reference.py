#!/usr/bin/python3
"""Structured reports written and read the way other tools do, with pydicom alone.

  sr_reference.py write-sr OUT SOURCE   a measurement report as toolkits for research write it
                                        (old SNOMED-RT codes, values INFERRED FROM their line, an
                                        ellipse region, a closed polygon with SNOMED CT codes)
  sr_reference.py write-ko OUT SOURCE [CODE MEANING [MODIFIER-CODE MODIFIER-MEANING]]
                                        a key object selection (one image, one frame of another),
                                        titled Best In Set or by the DCM code given, with a
                                        Document Title Modifier when one is given
  sr_reference.py read-sr PATH          the measurement groups of any report, found by an
                                        independent walk of its content
  sr_reference.py tree-sr PATH          every content item of any report in document order:
                                        value type and concept meaning

Each prints JSON on standard output: what it wrote, or what it found.
"""
import json
import sys

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

COMPREHENSIVE_3D_SR = "1.2.840.10008.5.1.4.1.1.88.34"
KEY_OBJECT_SELECTION = "1.2.840.10008.5.1.4.1.1.88.59"


def code(value, scheme, meaning):
    c = Dataset()
    c.CodeValue = value
    c.CodingSchemeDesignator = scheme
    c.CodeMeaning = meaning
    return c


def item(relationship, value_type, concept=None):
    i = Dataset()
    i.RelationshipType = relationship
    i.ValueType = value_type
    if concept is not None:
        i.ConceptNameCodeSequence = Sequence([code(*concept)])
    return i


def add(parent, child):
    if "ContentSequence" not in parent:
        parent.ContentSequence = Sequence()
    parent.ContentSequence.append(child)
    return child


def image_item(relationship, sop_class, sop_uid, frame=None):
    i = item(relationship, "IMAGE")
    ref = Dataset()
    ref.ReferencedSOPClassUID = sop_class
    ref.ReferencedSOPInstanceUID = sop_uid
    if frame:
        ref.ReferencedFrameNumber = str(frame)
    i.ReferencedSOPSequence = Sequence([ref])
    return i


def new_file(source, sop_class, modality):
    src = pydicom.dcmread(source)
    ds = Dataset()
    for keyword in ("PatientName", "PatientID", "PatientBirthDate", "PatientSex", "StudyInstanceUID",
                    "StudyDate", "StudyTime", "ReferringPhysicianName", "StudyID", "AccessionNumber"):
        setattr(ds, keyword, getattr(src, keyword, ""))
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = generate_uid()
    ds.Modality = modality
    ds.SeriesInstanceUID = generate_uid()
    ds.SeriesNumber = 901
    ds.InstanceNumber = 1
    ds.Manufacturer = "Reference"
    ds.ContentDate = "20240116"
    ds.ContentTime = "093000"
    ds.ReferencedPerformedProcedureStepSequence = Sequence()
    evidence_series = Dataset()
    evidence_series.SeriesInstanceUID = src.SeriesInstanceUID
    evidence_series.ReferencedSOPSequence = Sequence()
    evidence = Dataset()
    evidence.StudyInstanceUID = src.StudyInstanceUID
    evidence.ReferencedSeriesSequence = Sequence([evidence_series])
    ds.CurrentRequestedProcedureEvidenceSequence = Sequence([evidence])
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    return src, ds, evidence_series


def evidence_add(evidence_series, sop_class, sop_uid):
    ref = Dataset()
    ref.ReferencedSOPClassUID = sop_class
    ref.ReferencedSOPInstanceUID = sop_uid
    evidence_series.ReferencedSOPSequence.append(ref)


def write_sr(out, source):
    src, ds, evidence_series = new_file(source, COMPREHENSIVE_3D_SR, "SR")
    sop_class, sop_uid = src.SOPClassUID, src.SOPInstanceUID
    evidence_add(evidence_series, sop_class, sop_uid)
    ds.CompletionFlag = "COMPLETE"
    ds.VerificationFlag = "UNVERIFIED"
    ds.PerformedProcedureCodeSequence = Sequence()
    ds.ValueType = "CONTAINER"
    ds.ConceptNameCodeSequence = Sequence([code("126000", "DCM", "Imaging Measurement Report")])
    ds.ContinuityOfContent = "SEPARATE"
    template = Dataset()
    template.MappingResource = "DCMR"
    template.TemplateIdentifier = "1500"
    ds.ContentTemplateSequence = Sequence([template])
    add(ds, item("HAS CONCEPT MOD", "CODE", ("121049", "DCM", "Language of Content Item and Descendants"))
        ).ConceptCodeSequence = Sequence([code("eng", "RFC5646", "English")])
    add(ds, item("HAS OBS CONTEXT", "CODE", ("121005", "DCM", "Observer Type"))
        ).ConceptCodeSequence = Sequence([code("121006", "DCM", "Person")])
    add(ds, item("HAS OBS CONTEXT", "PNAME", ("121008", "DCM", "Person Observer Name"))).PersonName = "Reader^Other"
    add(ds, item("HAS CONCEPT MOD", "CODE", ("121058", "DCM", "Procedure reported"))
        ).ConceptCodeSequence = Sequence([code("P0-0099A", "SRT", "Imaging procedure")])
    library = add(ds, item("CONTAINS", "CONTAINER", ("111028", "DCM", "Image Library")))
    library.ContinuityOfContent = "SEPARATE"
    library_group = add(library, item("CONTAINS", "CONTAINER", ("126200", "DCM", "Image Library Group")))
    library_group.ContinuityOfContent = "SEPARATE"
    add(library_group, image_item("CONTAINS", sop_class, sop_uid))
    measurements = add(ds, item("CONTAINS", "CONTAINER", ("126010", "DCM", "Imaging Measurements")))
    measurements.ContinuityOfContent = "SEPARATE"

    written = []

    def group(tracking_id):
        g = add(measurements, item("CONTAINS", "CONTAINER", ("125007", "DCM", "Measurement Group")))
        g.ContinuityOfContent = "SEPARATE"
        uid = generate_uid()
        add(g, item("HAS OBS CONTEXT", "TEXT", ("112039", "DCM", "Tracking Identifier"))).TextValue = tracking_id
        add(g, item("HAS OBS CONTEXT", "UIDREF", ("112040", "DCM", "Tracking Unique Identifier"))).UID = uid
        return g, {"trackingId": tracking_id, "trackingUid": uid, "sop": sop_uid, "values": []}

    def num(parent, concept, sct, value, unit, record):
        n = add(parent, item("CONTAINS", "NUM", concept))
        measured = Dataset()
        measured.MeasurementUnitsCodeSequence = Sequence([code(*unit)])
        measured.NumericValue = value
        n.MeasuredValueSequence = Sequence([measured])
        record["values"].append({"code": sct, "value": float(value), "unit": unit[0]})
        return n

    def scoord(parent, relationship, concept, graphic_type, points, frame, record):
        s = add(parent, item(relationship, "SCOORD", concept))
        s.GraphicType = graphic_type
        s.GraphicData = [c for p in points for c in p]
        add(s, image_item("SELECTED FROM", sop_class, sop_uid, frame))
        record.update({"graphicType": graphic_type, "points": points, "frame": frame or 0})

    # A length measured on a line, the line being what the value is inferred from.
    g, record = group("length-1")
    add(g, item("CONTAINS", "CODE", ("121071", "DCM", "Finding"))
        ).ConceptCodeSequence = Sequence([code("M-01000", "SRT", "Morphologically Altered Structure")])
    record["finding"] = "M-01000"
    n = num(g, ("G-A22A", "SRT", "Length"), "410668003", "12.5", ("mm", "UCUM", "millimeter"), record)
    scoord(n, "INFERRED FROM", None, "POLYLINE", [[2.5, 3.0], [10.0, 12.25]], None, record)
    written.append(record)

    # An ellipse region (planar ROI) with its area and mean.
    g, record = group("ellipse-2")
    scoord(g, "CONTAINS", ("111030", "DCM", "Image Region"), "ELLIPSE",
           [[4.0, 8.0], [12.0, 8.0], [8.0, 6.0], [8.0, 10.0]], None, record)
    num(g, ("G-A166", "SRT", "Area"), "42798000", "25.1", ("mm2", "UCUM", "square millimeter"), record)
    num(g, ("R-404FB", "SRT", "Mean"), "373098007", "-12.75", ("[hnsf'U]", "UCUM", "Hounsfield unit"), record)
    written.append(record)

    # A closed polygon in SNOMED CT codes.
    g, record = group("polygon-3")
    scoord(g, "CONTAINS", ("111030", "DCM", "Image Region"), "POLYLINE",
           [[1.0, 1.0], [6.0, 1.5], [4.0, 7.0], [1.0, 1.0]], None, record)
    num(g, ("42798000", "SCT", "Area"), "42798000", "14.2", ("mm2", "UCUM", "square millimeter"), record)
    num(g, ("56851009", "SCT", "Maximum"), "56851009", "140", ("[hnsf'U]", "UCUM", "Hounsfield unit"), record)
    written.append(record)

    ds.save_as(out, write_like_original=False)
    print(json.dumps({"sopInstanceUid": ds.SOPInstanceUID, "author": "Reader^Other", "measurements": written}))


def write_ko(out, source, title=("113013", "Best In Set"), modifier=None):
    src, ds, evidence_series = new_file(source, KEY_OBJECT_SELECTION, "KO")
    sop_class, sop_uid = src.SOPClassUID, src.SOPInstanceUID
    evidence_add(evidence_series, sop_class, sop_uid)
    ds.ValueType = "CONTAINER"
    ds.ConceptNameCodeSequence = Sequence([code(title[0], "DCM", title[1])])
    ds.ContinuityOfContent = "SEPARATE"
    template = Dataset()
    template.MappingResource = "DCMR"
    template.TemplateIdentifier = "2010"
    ds.ContentTemplateSequence = Sequence([template])
    if modifier:
        mod = add(ds, item("HAS CONCEPT MOD", "CODE", ("113011", "DCM", "Document Title Modifier")))
        mod.ConceptCodeSequence = Sequence([code(modifier[0], "DCM", modifier[1])])
    add(ds, item("CONTAINS", "TEXT", ("113012", "DCM", "Key Object Description"))).TextValue = "Лучший срез"
    add(ds, image_item("CONTAINS", sop_class, sop_uid))
    add(ds, image_item("CONTAINS", sop_class, sop_uid, 3))
    ds.SpecificCharacterSet = "ISO_IR 192"
    ds.save_as(out, write_like_original=False)
    print(json.dumps({"title": title[0], "description": "Лучший срез", "series": src.SeriesInstanceUID,
                      "images": [[sop_uid, 0], [sop_uid, 3]]}, ensure_ascii=False))


def concept_of(i):
    seq = i.get("ConceptNameCodeSequence")
    return (seq[0].CodeValue, seq[0].CodingSchemeDesignator) if seq else (None, None)


def read_region(s, record):
    record["graphicType"] = s.GraphicType
    data = [float(v) for v in s.GraphicData]
    width = 3 if s.ValueType == "SCOORD3D" else 2
    record["points"] = [data[k:k + width] for k in range(0, len(data), width)]
    if s.ValueType == "SCOORD3D":
        record["frameOfReference"] = s.ReferencedFrameOfReferenceUID
    for child in s.get("ContentSequence", []):
        if child.ValueType == "IMAGE":
            ref = child.ReferencedSOPSequence[0]
            record["sop"] = ref.ReferencedSOPInstanceUID
            record["frame"] = int(ref.get("ReferencedFrameNumber", 0) or 0)


def read_group(g):
    record = {"values": []}
    for child in g.get("ContentSequence", []):
        concept = concept_of(child)
        if concept == ("112039", "DCM"):
            record["trackingId"] = child.TextValue
        elif concept == ("112040", "DCM"):
            record["trackingUid"] = child.UID
        elif child.ValueType in ("SCOORD", "SCOORD3D"):
            read_region(child, record)
        elif concept == ("363698007", "SCT") and child.ValueType == "CODE":
            record["findingSite"] = child.ConceptCodeSequence[0].CodeValue
        elif child.ValueType == "NUM":
            measured = child.MeasuredValueSequence[0]
            value = {"code": concept[0], "value": float(measured.NumericValue),
                     "unit": measured.MeasurementUnitsCodeSequence[0].CodeValue}
            for under in child.get("ContentSequence", []):
                if under.ValueType in ("SCOORD", "SCOORD3D") and "graphicType" not in record:
                    read_region(under, record)
                elif concept_of(under) == ("370129005", "SCT") and under.ValueType == "CODE":
                    value["method"] = under.ConceptCodeSequence[0].CodeValue
                elif under.ValueType == "IMAGE" and "sop" not in record:
                    ref = under.ReferencedSOPSequence[0]
                    record["sop"] = ref.ReferencedSOPInstanceUID
                    record["frame"] = int(ref.get("ReferencedFrameNumber", 0) or 0)
            record["values"].append(value)
    return record


def read_sr(path):
    ds = pydicom.dcmread(path)
    groups = []

    def walk(node):
        for child in node.get("ContentSequence", []):
            if child.ValueType != "CONTAINER":
                continue
            if concept_of(child) == ("125007", "DCM"):
                groups.append(read_group(child))
            else:
                walk(child)

    walk(ds)
    print(json.dumps({"title": ds.ConceptNameCodeSequence[0].CodeMeaning, "measurements": groups}))


def tree_sr(path):
    ds = pydicom.dcmread(path)
    items = []

    def walk(node):
        for child in node.get("ContentSequence", []):
            seq = child.get("ConceptNameCodeSequence")
            items.append([child.get("ValueType", ""), seq[0].CodeMeaning if seq else ""])
            walk(child)

    walk(ds)
    print(json.dumps({"title": ds.ConceptNameCodeSequence[0].CodeMeaning, "items": items}))


def evidence(path):
    # Study > series > instances of the Current Requested Procedure Evidence, as the standard nests them.
    ds = pydicom.dcmread(path)
    studies = {}
    for study in ds.get("CurrentRequestedProcedureEvidenceSequence", []):
        sops = studies.setdefault(study.StudyInstanceUID, [])
        for series in study.get("ReferencedSeriesSequence", []):
            for sop in series.get("ReferencedSOPSequence", []):
                sops.append(sop.ReferencedSOPInstanceUID)
    print(json.dumps({"study": ds.StudyInstanceUID, "evidence": studies}))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "write-sr":
        write_sr(sys.argv[2], sys.argv[3])
    elif command == "write-ko":
        rest = sys.argv[4:]
        title = tuple(rest[0:2]) if len(rest) >= 2 else ("113013", "Best In Set")
        modifier = tuple(rest[2:4]) if len(rest) >= 4 else None
        write_ko(sys.argv[2], sys.argv[3], title, modifier)
    elif command == "tree-sr":
        tree_sr(sys.argv[2])
    elif command == "read-sr":
        read_sr(sys.argv[2])
    elif command == "evidence":
        evidence(sys.argv[2])
    else:
        sys.exit("unknown command " + command)
