#pragma once
// Documents, waveforms and videos written by other tools: waveforms of known signals by pydicom
// (make_waveform.py), videos of a known pattern by ffmpeg and pydicom (make_video.py), PDF pages drawn by Qt and wrapped by DCMTK's pdf2dcm, CDA documents wrapped
// by DCMTK's cda2dcm. Each returns the written file's path, or an empty text with *error set.

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace mediaobjects {

// plan as make_waveform.py reads it (fs, seconds, bits, channels, declaredSamples, annotations …).
QString writeWaveform(const QString& path, const QJsonObject& plan, QString* error);

// A PDF of the given pages, each with its text in large letters and a black square under it
// (a known dark area to find on the rendered page), written with QPdfWriter.
QString writePdf(const QString& path, const QStringList& pageTexts, QString* error);
// pdf2dcm of pdfPath, in the study of studyFrom (a DICOM file) when given.
QString encapsulatePdf(const QString& pdfPath, const QString& out, const QString& studyFrom, QString* error);
// cda2dcm of an XML file written from xml, in the study of studyFrom when given.
QString encapsulateCda(const QByteArray& xml, const QString& out, const QString& studyFrom, QString* error);

// plan as make_video.py reads it (codec, width, height, frames, fps, fragments, source, studyUid,
// sopClass, garbage, cutAt): a video object whose stream ffmpeg encoded from a known pattern.
QString writeVideo(const QString& path, const QJsonObject& plan, QString* error);

// Twelve standard leads (I, II, III, aVR, aVL, aVF, V1–V6), sines of 1 Hz whose amplitudes are
// 0.5 + 0.1 * lead index mV, except lead II: R waves of 1.5 mV once a second, the first at 0.5 s.
QJsonObject twelveLeads(double fs, double seconds);

} // namespace mediaobjects
