#!/usr/bin/python3
"""An independent writer and reader of grayscale softcopy presentation states, with pydicom alone.

  ps_reference.py write OUT.dcm IMAGE.dcm [IMAGE.dcm ...]
      Writes a state the way highdicom's GrayscaleSoftcopyPresentationState lays one out (VOI LUT
      and displayed area items that name their images, a text in DISPLAY units, a polyline in
      PIXEL units, INVERSE presentation LUT) for the given images, and prints as JSON what a reader
      must make of it, in continuous pixel coordinates (0,0 = top left corner of the top left pixel).
  ps_reference.py read STATE.dcm
      Prints as JSON what the state file says, read attribute by attribute.
"""
import datetime
import json
import sys

import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

GSPS = "1.2.840.10008.5.1.4.1.1.11.1"


def image_ref(image, frames=None):
    item = Dataset()
    item.ReferencedSOPClassUID = image.SOPClassUID
    item.ReferencedSOPInstanceUID = image.SOPInstanceUID
    if frames:
        item.ReferencedFrameNumber = frames if len(frames) > 1 else frames[0]
    return item


def write(out, paths):
    images = [pydicom.dcmread(p, stop_before_pixels=True) for p in paths]
    first = images[0]
    ds = Dataset()
    for key in ("PatientName", "PatientID", "PatientBirthDate", "PatientSex", "StudyInstanceUID", "StudyDate",
                "StudyTime", "ReferringPhysicianName", "StudyID", "AccessionNumber"):
        setattr(ds, key, getattr(first, key, ""))
    ds.SOPClassUID = GSPS
    ds.SOPInstanceUID = generate_uid()
    ds.Modality = "PR"
    ds.SeriesInstanceUID = generate_uid()
    ds.SeriesNumber = 99
    ds.InstanceNumber = 1
    ds.Manufacturer = "Reference"
    ds.ContentLabel = "REFERENCE_PS"
    ds.ContentDescription = "Written by the reference"
    now = datetime.datetime(2024, 3, 5, 14, 30, 15)
    ds.PresentationCreationDate = now.strftime("%Y%m%d")
    ds.PresentationCreationTime = now.strftime("%H%M%S")
    ds.ContentCreatorName = "Reference^Reader"

    series = Dataset()
    series.SeriesInstanceUID = first.SeriesInstanceUID
    series.ReferencedImageSequence = Sequence([image_ref(i) for i in images])
    ds.ReferencedSeriesSequence = Sequence([series])

    # highdicom names the images of every VOI and displayed-area item; the state's first image
    # gets the second VOI item here, so a reader that takes the first item blindly is caught.
    voi_items = []
    if len(images) > 1:
        other = Dataset()
        other.ReferencedImageSequence = Sequence([image_ref(i) for i in images[1:]])
        other.WindowCenter = "-600"
        other.WindowWidth = "1500"
        voi_items.append(other)
    voi = Dataset()
    voi.ReferencedImageSequence = Sequence([image_ref(first)])
    voi.WindowCenter = "40"
    voi.WindowWidth = "400"
    voi_items.append(voi)
    ds.SoftcopyVOILUTSequence = Sequence(voi_items)

    # One displayed-area item per image, all alike, as some tools write them.
    spacing = [float(v) for v in first.PixelSpacing]
    areas = []
    for image in images:
        area = Dataset()
        area.ReferencedImageSequence = Sequence([image_ref(image)])
        area.DisplayedAreaTopLeftHandCorner = [3, 2]
        area.DisplayedAreaBottomRightHandCorner = [14, 12]
        area.PresentationSizeMode = "SCALE TO FIT"
        area.PresentationPixelSpacing = spacing
        areas.append(area)
    ds.DisplayedAreaSelectionSequence = Sequence(areas)

    layer = Dataset()
    layer.GraphicLayer = "MEASUREMENTS"
    layer.GraphicLayerOrder = 1
    layer.GraphicLayerRecommendedDisplayCIELabValue = [49512, 38656, 52736]
    layer.GraphicLayerDescription = "Reference layer"
    ds.GraphicLayerSequence = Sequence([layer])

    text = Dataset()
    text.BoundingBoxAnnotationUnits = "DISPLAY"
    text.BoundingBoxTopLeftHandCorner = [0.25, 0.1]
    text.BoundingBoxBottomRightHandCorner = [0.75, 0.3]
    text.BoundingBoxTextHorizontalJustification = "CENTER"
    text.UnformattedTextValue = "Reference text"
    line = Dataset()
    line.GraphicAnnotationUnits = "PIXEL"
    line.GraphicDimensions = 2
    line.NumberOfGraphicPoints = 3
    line.GraphicData = [1.5, 2.5, 8.0, 9.25, 12.75, 3.0]
    line.GraphicType = "POLYLINE"
    line.GraphicFilled = "N"
    annotation = Dataset()
    annotation.ReferencedImageSequence = Sequence([image_ref(first)])
    annotation.GraphicLayer = "MEASUREMENTS"
    annotation.TextObjectSequence = Sequence([text])
    annotation.GraphicObjectSequence = Sequence([line])
    ds.GraphicAnnotationSequence = Sequence([annotation])

    ds.ImageRotation = 0
    ds.ImageHorizontalFlip = "N"
    ds.PresentationLUTShape = "INVERSE"

    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = GSPS
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(out, write_like_original=False)

    # The displayed area in continuous coordinates: pixels 3..14 and 2..12 shown.
    left, top, right, bottom = 2.0, 1.0, 14.0, 12.0
    def to_pixel(u, v):
        return [left + u * (right - left), top + v * (bottom - top)]
    box_a, box_b = to_pixel(0.25, 0.1), to_pixel(0.75, 0.3)
    print(json.dumps({
        "sopInstanceUid": ds.SOPInstanceUID,
        "label": ds.ContentLabel,
        "author": str(ds.ContentCreatorName),
        "images": [i.SOPInstanceUID for i in images],
        "windowCentre": 40.0,
        "windowWidth": 400.0,
        "inverted": True,
        "displayedArea": [left, top, right, bottom],
        "pixelSpacing": spacing,
        "layers": ["MEASUREMENTS"],
        "text": {"value": "Reference text", "box": box_a + box_b, "image": first.SOPInstanceUID},
        "polyline": {"points": [[1.5, 2.5], [8.0, 9.25], [12.75, 3.0]], "image": first.SOPInstanceUID},
    }))


def floats(value):
    if value is None:
        return None
    try:
        return [float(v) for v in value]
    except TypeError:
        return [float(value)]


def shapes(value):
    if value is None or value == "":
        return []
    return [value] if isinstance(value, str) else list(value)


def refs(item):
    out = []
    for ref in item.get("ReferencedImageSequence", []):
        frames = ref.get("ReferencedFrameNumber")
        out.append({"sop": ref.ReferencedSOPInstanceUID,
                    "frames": [int(f) for f in floats(frames)] if frames is not None else []})
    return out


def read(path):
    ds = pydicom.dcmread(path)
    result = {
        "sopClassUid": ds.SOPClassUID,
        "modality": ds.Modality,
        "label": ds.get("ContentLabel"),
        "description": ds.get("ContentDescription"),
        "author": str(ds.get("ContentCreatorName", "")),
        "series": [{"uid": s.SeriesInstanceUID, "images": refs(s)} for s in ds.get("ReferencedSeriesSequence", [])],
        "rotation": int(ds.get("ImageRotation", 0)),
        "flip": ds.get("ImageHorizontalFlip"),
        "lutShape": ds.get("PresentationLUTShape"),
        "iccProfileBytes": len(ds.ICCProfile) if "ICCProfile" in ds else 0,
        "layers": [l.GraphicLayer for l in sorted(ds.get("GraphicLayerSequence", []),
                                                  key=lambda l: int(l.GraphicLayerOrder))],
        "shutterShape": shapes(ds.get("ShutterShape")),
        "voi": [{"centre": float(v.WindowCenter), "width": float(v.WindowWidth)}
                for v in ds.get("SoftcopyVOILUTSequence", [])],
        "areas": [], "graphics": [], "texts": [],
    }
    for a in ds.get("DisplayedAreaSelectionSequence", []):
        result["areas"].append({
            "tlhc": [int(v) for v in a.DisplayedAreaTopLeftHandCorner],
            "brhc": [int(v) for v in a.DisplayedAreaBottomRightHandCorner],
            "mode": a.PresentationSizeMode,
            "spacing": floats(a.get("PresentationPixelSpacing")),
            "aspect": floats(a.get("PresentationPixelAspectRatio")),
            "magnification": float(a.PresentationPixelMagnificationRatio)
            if "PresentationPixelMagnificationRatio" in a else None,
        })
    for ann in ds.get("GraphicAnnotationSequence", []):
        images = refs(ann)
        for g in ann.get("GraphicObjectSequence", []):
            data = floats(g.GraphicData)
            result["graphics"].append({
                "layer": ann.GraphicLayer, "images": images, "type": g.GraphicType, "units": g.GraphicAnnotationUnits,
                "points": [data[i:i + 2] for i in range(0, len(data), 2)], "count": int(g.NumberOfGraphicPoints),
                "filled": g.get("GraphicFilled")})
        for t in ann.get("TextObjectSequence", []):
            result["texts"].append({
                "layer": ann.GraphicLayer, "images": images, "text": t.UnformattedTextValue,
                "box": floats(t.get("BoundingBoxTopLeftHandCorner", [])) +
                floats(t.get("BoundingBoxBottomRightHandCorner", [])),
                "anchor": floats(t.get("AnchorPoint")), "anchorShown": t.get("AnchorPointVisibility")})
    print(json.dumps(result))


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) == 3 and sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        sys.exit(__doc__)
