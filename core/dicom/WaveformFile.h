#pragma once
// Waveform objects (12-lead, general and ambulatory ECG, hemodynamic and other waveform storage)
// read into physical values per channel: multiplex groups, channel definitions with their lead
// labels, and the annotations stored with them. Sample counts that claim more than the data holds
// are refused with a reason rather than read past the end.

#include <QString>
#include <QStringList>
#include <QVector>

namespace dicom {

struct WaveformChannel {
    QString label;      // lead label from the channel source code ("I", "aVR", "V1"), else its own label
    QString sourceCode; // code value of the channel source ("5.6.3-9-1", "2:1" …)
    QString units;      // code value of the sensitivity units as stored ("uV", "mV", "mm[Hg]")
    QString shownUnits; // units of values: millivolts for voltages, the stored units otherwise
    double sensitivity = 1.0;
    double correction = 1.0;
    double baseline = 0.0;
    QVector<float> values; // one per sample, in shownUnits
};

struct WaveformGroup {
    QString label;         // Multiplex Group Label
    QString originality;   // ORIGINAL or DERIVED
    double samplingFrequency = 0.0; // Hz
    double timeOffsetMs = 0.0;      // Multiplex Group Time Offset
    int sampleCount = 0;
    int bitsAllocated = 0;
    QString sampleInterpretation; // SS, US, SB, UB
    QVector<WaveformChannel> channels;

    double durationSeconds() const { return samplingFrequency > 0 ? sampleCount / samplingFrequency : 0.0; }
};

// One item of the Waveform Annotation Sequence, as text with where it applies.
struct WaveformAnnotation {
    QString text;           // the unformatted text, or concept name with its value and units
    int groupIndex = -1;    // 0-based multiplex group it refers to, -1 for the whole object
    QVector<int> channels;  // 0-based channels it refers to (empty: all)
    QString rangeType;      // POINT, SEGMENT, … (empty for an annotation of the whole object)
    QVector<double> timesMs; // positions in ms from the start of the group, from sample positions or time offsets
};

struct WaveformDocument {
    bool ok = false;
    QString error; // Russian reason when !ok
    QString sopClassUid;
    QString modality;
    QString title; // series description or the class's name
    QVector<WaveformGroup> groups;
    QVector<WaveformAnnotation> annotations;
};

namespace waveform {

// A lead label for a channel source code of the ECG lead codes (SCPECG or MDC), else the code
// meaning without its "Lead " prefix and any bracketed note, else an empty text.
QString leadLabel(const QString& codeValue, const QString& codeMeaning);

// True for the storage classes read here (all the waveform classes).
bool isWaveformClass(const QString& sopClassUid);

// Reads the file; a failure leaves ok false and error saying why in Russian.
WaveformDocument readFile(const QString& path);

} // namespace waveform
} // namespace dicom
