#!/usr/bin/python3
# Writes a video object: ffmpeg encodes frames of a known pattern into the elementary stream of a
# video transfer syntax, pydicom wraps it as encapsulated Pixel Data split over several fragments.
#
# Frame i of the pattern: the top half red on the left and blue on the right, the bottom half a
# grey of level 40 + 10 * i (at most 230), so that a decoded frame tells its index.
#
# usage: make_video.py OUT.dcm JSON
# JSON keys (all optional): modality, codec ("h264", "mpeg2", "hevc"), width, height, frames, fps,
#   fragments (how many items the stream is split into), source ("pattern" or "testsrc": ffmpeg's
#   moving test picture), studyUid, seriesDescription, sopClass (else Video Endoscopic), garbage (the stream replaced by noise),
#   streamCutAt (the stream cut inside the unit at this fraction of its units, the file whole), cutAt (the
#   written file cut to this fraction of its length).
import json
import re
import subprocess
import sys

import numpy as np
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.uid import generate_uid

out, plan = sys.argv[1], json.loads(sys.argv[2])
codec = plan.get("codec", "h264")
width = int(plan.get("width", 64))
height = int(plan.get("height", 48))
frames = int(plan.get("frames", 12))
fps = int(plan.get("fps", 25))
fragments = max(1, int(plan.get("fragments", 3)))

CODECS = {
    # transfer syntax, encoder arguments, raw stream format
    "h264": ("1.2.840.10008.1.2.4.102", ["-c:v", "libx264", "-profile:v", "high", "-preset", "veryfast",
                                         "-pix_fmt", "yuv420p"], "h264"),
    "mpeg2": ("1.2.840.10008.1.2.4.100", ["-c:v", "mpeg2video", "-q:v", "2", "-pix_fmt", "yuv420p"], "mpeg2video"),
    "hevc": ("1.2.840.10008.1.2.4.107", ["-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error"],
             "hevc"),
}
syntax, encoder, raw = CODECS[codec]

if plan.get("source") == "testsrc":
    src = ["-f", "lavfi", "-i", f"testsrc2=size={width}x{height}:rate={fps}", "-frames:v", str(frames)]
    stdin = None
else:
    pictures = []
    for i in range(frames):
        f = np.zeros((height, width, 3), np.uint8)
        f[: height // 2, : width // 2] = (220, 30, 30)
        f[: height // 2, width // 2:] = (30, 30, 220)
        f[height // 2:] = min(230, 40 + 10 * i)
        pictures.append(f.tobytes())
    src = ["-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{width}x{height}", "-r", str(fps), "-i", "-"]
    stdin = b"".join(pictures)
cmd = ["ffmpeg", "-v", "error", "-y"] + src + encoder + ["-r", str(fps), "-f", raw, "-"]
stream = subprocess.run(cmd, input=stdin, stdout=subprocess.PIPE, check=True).stdout
if plan.get("streamCutAt"):
    # Cut in the middle of the unit at that fraction of the units (a small picture's bytes are
    # mostly its first picture and the encoder's notes, so a fraction of bytes would say little).
    units = [m.start() for m in re.finditer(b"\x00\x00\x01", stream)] + [len(stream)]
    k = min(len(units) - 2, int((len(units) - 1) * float(plan["streamCutAt"])))
    stream = stream[: (units[k] + units[k + 1]) // 2]
if plan.get("garbage"):
    stream = np.random.default_rng(7).integers(0, 256, len(stream), dtype=np.uint8).tobytes()

meta = FileMetaDataset()
# Video Endoscopic Image Storage unless another class is asked for.
meta.MediaStorageSOPClassUID = plan.get("sopClass", "1.2.840.10008.5.1.4.1.1.77.1.1.1")
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = syntax
ds = FileDataset(out, {}, file_meta=meta, preamble=b"\0" * 128)
ds.is_little_endian = True
ds.is_implicit_VR = False
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.PatientName = "Видео^Тест"
ds.PatientID = "VID-1"
ds.SpecificCharacterSet = "ISO_IR 192"
ds.StudyInstanceUID = plan.get("studyUid") or generate_uid()
ds.SeriesInstanceUID = generate_uid()
ds.StudyID = "1"
ds.AccessionNumber = ""
ds.ReferringPhysicianName = ""
ds.PatientBirthDate = ""
ds.PatientSex = "O"
ds.StudyDate = "20260110"
ds.ContentDate = "20260110"
ds.ContentTime = "101500"
ds.StudyTime = "101500"
ds.Modality = plan.get("modality", "ES")
ds.SeriesNumber = 7
ds.InstanceNumber = 1
ds.SeriesDescription = plan.get("seriesDescription", "Эндоскопия")
ds.Rows = height
ds.Columns = width
ds.SamplesPerPixel = 3
ds.PhotometricInterpretation = "YBR_PARTIAL_420"
ds.PlanarConfiguration = 0
ds.BitsAllocated = 8
ds.BitsStored = 8
ds.HighBit = 7
ds.PixelRepresentation = 0
ds.NumberOfFrames = frames
ds.FrameTime = f"{1000.0 / fps:.4f}"
ds.CineRate = fps
ds.FrameIncrementPointer = (0x0018, 0x1063)
ds.LossyImageCompression = "01"
# The whole stream is one frame to the encapsulation, split into several fragments.
ds.PixelData = encapsulate([stream], fragments_per_frame=fragments, has_bot=True)
ds["PixelData"].VR = "OB"
ds["PixelData"].is_undefined_length = True
ds.save_as(out, write_like_original=False)

cut = plan.get("cutAt")
if cut:
    with open(out, "rb") as f:
        data = f.read()
    with open(out, "wb") as f:
        f.write(data[: int(len(data) * float(cut))])
