#!/usr/bin/python3
# Writes a waveform object with pydicom from signals of known shape, so that readers and the
# viewer's calipers can be checked against values known in advance.
#
# usage: make_waveform.py OUT.dcm JSON
# JSON keys (all optional): sopClass, modality, studyUid, seriesUid, seriesDescription,
#   fs (Hz), seconds, bits (8 or 16), sensitivity (per count, in units), units ("uV", "mV",
#   "mm[Hg]"), channels: [{"code": "5.6.3-9-1", "scheme": "SCPECG", "meaning": "Lead I",
#   "shape": "sine"|"beats"|"square", "amplitude": units, "frequency": Hz, "baseline": units,
#   "units": ...}], declaredSamples (written instead of the true count), annotations: true.
import json
import sys

import numpy as np
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

out, plan = sys.argv[1], json.loads(sys.argv[2])
fs = float(plan.get("fs", 500))
seconds = float(plan.get("seconds", 4))
bits = int(plan.get("bits", 16))
default_units = plan.get("units", "uV")
sensitivity = float(plan.get("sensitivity", 2.5))
channels = plan.get("channels") or [
    {"code": "5.6.3-9-1", "meaning": "Lead I (Einthoven)", "shape": "sine", "amplitude": 1000.0, "frequency": 1.0},
    {"code": "5.6.3-9-2", "meaning": "Lead II", "shape": "beats", "amplitude": 1500.0, "frequency": 1.0},
]
n = int(round(fs * seconds))
t = np.arange(n) / fs


def signal(ch):
    amp = float(ch.get("amplitude", 1000.0))
    f = float(ch.get("frequency", 1.0))
    shape = ch.get("shape", "sine")
    if shape == "sine":
        return amp * np.sin(2 * np.pi * f * t)
    if shape == "square":
        return amp * np.sign(np.sin(2 * np.pi * f * t))
    # R waves: narrow Gaussian peaks of the amplitude, the first at half a period.
    period = 1.0 / f
    phase = (t - period / 2) % period
    phase = np.minimum(phase, period - phase)
    return amp * np.exp(-0.5 * (phase / 0.012) ** 2)


def code_item(value, scheme, meaning):
    item = Dataset()
    item.CodeValue = value
    item.CodingSchemeDesignator = scheme
    item.CodeMeaning = meaning
    return item


meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = plan.get("sopClass", "1.2.840.10008.5.1.4.1.1.9.1.1")
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = FileDataset(out, {}, file_meta=meta, preamble=b"\0" * 128)
ds.is_little_endian = True
ds.is_implicit_VR = False
ds.SpecificCharacterSet = "ISO_IR 192"
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.StudyInstanceUID = plan.get("studyUid") or generate_uid()
ds.SeriesInstanceUID = plan.get("seriesUid") or generate_uid()
ds.Modality = plan.get("modality", "ECG")
ds.PatientName = "Кривых^Проба"
ds.PatientID = "WF-1"
ds.StudyDate = "20240105"
ds.StudyTime = "101500"
ds.SeriesNumber = int(plan.get("seriesNumber", 5))
ds.InstanceNumber = 1
ds.SeriesDescription = plan.get("seriesDescription", "ЭКГ покоя")
ds.Manufacturer = "pydicom"

group = Dataset()
group.MultiplexGroupTimeOffset = "0"
group.WaveformOriginality = "ORIGINAL"
group.NumberOfWaveformChannels = len(channels)
group.NumberOfWaveformSamples = int(plan.get("declaredSamples", n))
group.SamplingFrequency = str(fs)
group.MultiplexGroupLabel = "RHYTHM"
defs = []
raw = np.zeros((n, len(channels)))
for i, ch in enumerate(channels):
    units = ch.get("units", default_units)
    sens = float(ch.get("sensitivity", sensitivity))
    baseline = float(ch.get("baseline", 0.0))
    d = Dataset()
    d.ChannelSourceSequence = Sequence([code_item(ch.get("code", "5.6.3-9-%d" % (i + 1)), ch.get("scheme", "SCPECG"),
                                                  ch.get("meaning", "Lead"))])
    if "label" in ch:
        d.ChannelLabel = ch["label"]
    d.ChannelSensitivity = "%g" % sens
    d.ChannelSensitivityUnitsSequence = Sequence([code_item(units, "UCUM", units)])
    d.ChannelSensitivityCorrectionFactor = "1"
    d.ChannelBaseline = "%g" % baseline
    d.WaveformBitsStored = bits
    defs.append(d)
    # Stored counts: the physical value less the baseline, over the sensitivity.
    raw[:, i] = np.round((signal(ch) - baseline) / sens)
group.ChannelDefinitionSequence = Sequence(defs)
group.WaveformBitsAllocated = bits
group.WaveformSampleInterpretation = "SS" if bits == 16 else "SB"
dtype = np.int16 if bits == 16 else np.int8
group.WaveformData = raw.astype(dtype).tobytes()
ds.WaveformSequence = Sequence([group])

if plan.get("annotations"):
    notes = []
    a = Dataset()
    a.UnformattedTextValue = "Синусовый ритм"
    notes.append(a)
    b = Dataset()
    b.ConceptNameCodeSequence = Sequence([code_item("8633-5", "LN", "QRS Duration")])
    b.NumericValue = "96"
    b.MeasurementUnitsCodeSequence = Sequence([code_item("ms", "UCUM", "millisecond")])
    notes.append(b)
    c = Dataset()
    c.UnformattedTextValue = "R"
    c.ReferencedWaveformChannels = [1, 2]
    c.TemporalRangeType = "POINT"
    c.ReferencedSamplePositions = [int(round(0.5 * fs)) + 1]
    notes.append(c)
    ds.WaveformAnnotationSequence = Sequence(notes)

ds.save_as(out, write_like_original=False)
