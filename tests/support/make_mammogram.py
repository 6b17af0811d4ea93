#!/usr/bin/python3
"""Writes one digital mammogram (For Presentation) from a JSON plan with pydicom, and beside it
(<path>.grey) the 8-bit grey of its first row as the file's VOI step defines it, worked out here
with numpy from the formulas, independently of the program.

A plan with "chestWall": true gets a bright band (value "bright", 8 columns) along the edge its
Patient Orientation puts the chest wall on: the last column's edge when the rows run to P, the
first column's when they run to A.

Usage: make_mammogram.py <path> '<json plan>'
       make_mammogram.py --many '[[<path>, <plan>], ...]'"""
import json
import sys

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

MG_FOR_PRESENTATION = "1.2.840.10008.5.1.4.1.1.1.2"
VIEWS = {  # view code: (SNOMED code, meaning)
    "CC": ("399162004", "cranio-caudal"),
    "MLO": ("399368009", "medio-lateral oblique"),
    "ML": ("399260004", "medio-lateral"),
    "LM": ("399352003", "latero-medial"),
    "XCCL": ("399192008", "cranio-caudal exaggerated laterally"),
}


def code(value, scheme, meaning):
    item = Dataset()
    item.CodeValue = value
    item.CodingSchemeDesignator = scheme
    item.CodeMeaning = meaning
    return item


def expected_grey(plan, row):
    x = row.astype(np.float64)
    if "lut" in plan:
        lut = plan["lut"]
        data = np.array(lut["data"], dtype=np.float64)
        i = np.clip(np.floor(x) - lut["first"], 0, len(data) - 1).astype(int)
        y = np.minimum(data[i], 2 ** lut["bits"] - 1) / (2 ** lut["bits"] - 1)
    else:
        c, w = plan.get("expectWindow", plan["window"])
        f = plan.get("function", "LINEAR")
        if f == "SIGMOID":
            y = 1.0 / (1.0 + np.exp(-4.0 * (x - c) / w))
        elif f == "LINEAR_EXACT":
            y = np.where(x <= c - w / 2, 0.0, np.where(x > c + w / 2, 1.0, (x - c) / w + 0.5))
        else:
            y = np.where(x <= c - 0.5 - (w - 1) / 2, 0.0,
                         np.where(x > c - 0.5 + (w - 1) / 2, 1.0, (x - (c - 0.5)) / (w - 1) + 0.5))
    grey = np.floor(np.clip(y, 0.0, 1.0) * 255.0 + 0.5).astype(np.uint8)
    if plan.get("photometric", "MONOCHROME2") == "MONOCHROME1":
        grey = 255 - grey
    return grey


def write(path, plan):
    rows, columns = plan.get("rows", 8), plan.get("columns", 64)
    first, step = plan.get("first", 0), plan.get("step", 64)
    ramp = (first + step * np.arange(columns)).astype(np.uint16)
    pixels = np.tile(ramp, (rows, 1))
    if plan.get("chestWall"):
        band = 8
        towards = plan["orientation"].split("\\")[0][:1]
        if towards == "P":
            pixels[:, columns - band:] = plan.get("bright", 4095)
        elif towards == "A":
            pixels[:, :band] = plan.get("bright", 4095)

    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = MG_FOR_PRESENTATION
    meta.MediaStorageSOPInstanceUID = plan.get("sopUid", generate_uid())
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = MG_FOR_PRESENTATION
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "MG"
    ds.PatientName = plan.get("patientName", "Test^Mammo")
    ds.PatientID = plan.get("patientId", "MG1")
    ds.StudyInstanceUID = plan.get("studyUid", generate_uid())
    ds.SeriesInstanceUID = plan.get("seriesUid", generate_uid())
    ds.StudyDate = plan.get("studyDate", "20240105")
    ds.StudyTime = "101500"
    ds.SeriesNumber = plan.get("seriesNumber", 1)
    ds.InstanceNumber = plan.get("instanceNumber", 1)
    ds.PresentationIntentType = plan.get("intent", "FOR PRESENTATION")
    ds.SeriesDescription = plan.get("description", "")
    if "laterality" in plan:
        ds.ImageLaterality = plan["laterality"]
    if "seriesLaterality" in plan:
        ds.Laterality = plan["seriesLaterality"]
    if "view" in plan:
        value, meaning = VIEWS[plan["view"]]
        ds.ViewCodeSequence = Sequence([code(value, "SCT", meaning)])
    if "viewCode" in plan:  # [value, scheme, meaning] as given
        ds.ViewCodeSequence = Sequence([code(*plan["viewCode"])])
    if "orientation" in plan:
        ds.PatientOrientation = plan["orientation"]
    if "implant" in plan:
        ds.BreastImplantPresent = plan["implant"]
    if "pixelSpacing" in plan:
        ds.PixelSpacing = plan["pixelSpacing"]
    if "imagerPixelSpacing" in plan:
        ds.ImagerPixelSpacing = plan["imagerPixelSpacing"]
    if "magnification" in plan:
        ds.EstimatedRadiographicMagnificationFactor = plan["magnification"]
    if "window" in plan:
        ds.WindowCenter, ds.WindowWidth = plan["window"]
    if "function" in plan:
        ds.VOILUTFunction = plan["function"]
    if "lut" in plan:
        lut = plan["lut"]
        item = Dataset()
        item.add_new(0x00283002, "US", [len(lut["data"]) % 65536, lut["first"], lut["bits"]])
        item.LUTExplanation = "TEST"
        item.add_new(0x00283006, "US", lut["data"])
        ds.VOILUTSequence = Sequence([item])
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = plan.get("photometric", "MONOCHROME2")
    ds.Rows, ds.Columns = rows, columns
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, 16, 15
    ds.PixelRepresentation = 0
    ds.PixelData = pixels.tobytes()
    ds.save_as(path, write_like_original=False)
    if "window" in plan or "lut" in plan:
        expected_grey(plan, ramp).tofile(path + ".grey")


def main():
    if sys.argv[1] == "--many":
        for path, plan in json.loads(sys.argv[2]):
            write(path, plan)
    else:
        write(sys.argv[1], json.loads(sys.argv[2]))


if __name__ == "__main__":
    main()
