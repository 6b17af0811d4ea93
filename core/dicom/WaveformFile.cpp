#include "dicom/WaveformFile.h"

#include "dicom/glue/toolkit.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QRegularExpression>

#include <cmath>
#include <cstring>

namespace dicom::waveform {

namespace {

double number(DcmItem& item, const DcmTagKey& tag, double fallback)
{
    Float64 value = 0;
    if (item.findAndGetFloat64(tag, value).good() && std::isfinite(value))
        return value;
    return fallback;
}

// Code value and meaning of the first item of a code sequence.
std::pair<QString, QString> code(DcmItem& item, const DcmTagKey& sequence)
{
    DcmItem* c = nullptr;
    if (item.findAndGetSequenceItem(sequence, c, 0).bad() || !c)
        return {};
    return {itemText(*c, DCM_CodeValue), itemText(*c, DCM_CodeMeaning)};
}

// Physical units of a channel: voltages are shown in millivolts whatever they were stored in.
double toShownUnits(const QString& units, QString* shown)
{
    if (units == QLatin1String("uV")) {
        *shown = QStringLiteral("mV");
        return 1e-3;
    }
    if (units == QLatin1String("V")) {
        *shown = QStringLiteral("mV");
        return 1e3;
    }
    *shown = units;
    return 1.0;
}

QString failed(const QString& why)
{
    return QStringLiteral("Кривую не удалось прочитать: %1.").arg(why);
}

bool readGroup(DcmItem& item, int index, WaveformGroup* group, QString* error)
{
    const QString which = QString::number(index + 1);
    group->label = itemText(item, DCM_MultiplexGroupLabel);
    group->originality = itemText(item, DCM_WaveformOriginality);
    group->samplingFrequency = number(item, DCM_SamplingFrequency, 0.0);
    group->timeOffsetMs = number(item, DCM_MultiplexGroupTimeOffset, 0.0);
    const long channels = itemInteger(item, DCM_NumberOfWaveformChannels, -1);
    const long samples = itemInteger(item, DCM_NumberOfWaveformSamples, -1);
    group->bitsAllocated = int(itemInteger(item, DCM_WaveformBitsAllocated, 0));
    group->sampleInterpretation = itemText(item, DCM_WaveformSampleInterpretation);
    if (!(group->samplingFrequency > 0.0)) {
        *error = failed(QStringLiteral("в группе %1 не задана частота дискретизации").arg(which));
        return false;
    }
    if (channels <= 0 || samples <= 0) {
        *error = failed(QStringLiteral("в группе %1 не задано число каналов или отсчётов").arg(which));
        return false;
    }
    if (group->bitsAllocated != 8 && group->bitsAllocated != 16) {
        *error = failed(QStringLiteral("разрядность отсчётов %1 не поддерживается (только 8 и 16)").arg(group->bitsAllocated));
        return false;
    }
    const QString interp = group->sampleInterpretation;
    const bool is8 = group->bitsAllocated == 8;
    const bool known = is8 ? (interp == QLatin1String("SB") || interp == QLatin1String("UB"))
                           : (interp == QLatin1String("SS") || interp == QLatin1String("US"));
    if (!known) {
        *error = failed(QStringLiteral("тип отсчётов «%1» при разрядности %2 не поддерживается").arg(interp).arg(group->bitsAllocated));
        return false;
    }
    DcmSequenceOfItems* definitions = nullptr;
    const long defined = item.findAndGetSequence(DCM_ChannelDefinitionSequence, definitions).good() && definitions
                             ? long(definitions->card()) : 0;
    if (defined != channels) {
        *error = failed(QStringLiteral("в группе %1 каналов %2, а их описаний %3").arg(which).arg(channels).arg(defined));
        return false;
    }
    DcmElement* data = nullptr;
    if (item.findAndGetElement(DCM_WaveformData, data).bad() || !data) {
        *error = failed(QStringLiteral("в группе %1 нет данных кривой").arg(which));
        return false;
    }
    const Uint8* bytes = nullptr;
    Uint16* words = nullptr;
    if (data->getUint8Array(const_cast<Uint8*&>(bytes)).bad() || !bytes) {
        bytes = nullptr;
        if (data->getUint16Array(words).good() && words)
            bytes = reinterpret_cast<const Uint8*>(words); // host order, as read
    }
    const qint64 length = bytes ? qint64(data->getLength()) : 0;
    const int width = group->bitsAllocated / 8;
    // Counts come from the file: multiply in 64 bits and compare with what is there before reading.
    const qint64 needed = qint64(samples) * qint64(channels) * width;
    if (needed > length) {
        *error = failed(QStringLiteral("в группе %1 объявлено %2 отсчётов × %3 каналов (%4 байт), а данных в файле %5 байт")
                            .arg(which).arg(samples).arg(channels).arg(needed).arg(length));
        return false;
    }
    group->sampleCount = int(samples);
    group->channels.resize(int(channels));
    for (int c = 0; c < int(channels); ++c) {
        DcmItem* def = definitions->getItem(unsigned(c));
        WaveformChannel& ch = group->channels[c];
        const auto [source, meaning] = code(*def, DCM_ChannelSourceSequence);
        ch.sourceCode = source;
        ch.label = leadLabel(source, meaning);
        if (ch.label.isEmpty())
            ch.label = itemText(*def, DCM_ChannelLabel);
        if (ch.label.isEmpty())
            ch.label = QStringLiteral("Канал %1").arg(c + 1);
        ch.units = code(*def, DCM_ChannelSensitivityUnitsSequence).first;
        ch.sensitivity = number(*def, DCM_ChannelSensitivity, 1.0);
        ch.correction = number(*def, DCM_ChannelSensitivityCorrectionFactor, 1.0);
        ch.baseline = number(*def, DCM_ChannelBaseline, 0.0);
        const double toShown = toShownUnits(ch.units, &ch.shownUnits);
        // The baseline is the offset of stored zero from true zero, in the sensitivity's units.
        const double scale = ch.sensitivity * ch.correction * toShown;
        const double offset = ch.baseline * toShown;
        ch.values.resize(int(samples));
        float* out = ch.values.data();
        const bool isSigned = interp.startsWith(QLatin1Char('S'));
        for (long s = 0; s < samples; ++s) {
            const qint64 at = (qint64(s) * channels + c) * width;
            double raw = 0;
            if (is8) {
                raw = isSigned ? double(qint8(bytes[at])) : double(bytes[at]);
            } else {
                quint16 v = 0;
                std::memcpy(&v, bytes + at, 2);
                raw = isSigned ? double(qint16(v)) : double(v);
            }
            out[s] = float(raw * scale + offset);
        }
    }
    return true;
}

void readAnnotations(DcmItem& dataset, WaveformDocument* doc)
{
    DcmSequenceOfItems* seq = nullptr;
    if (dataset.findAndGetSequence(DCM_WaveformAnnotationSequence, seq).bad() || !seq)
        return;
    for (unsigned long i = 0; i < seq->card(); ++i) {
        DcmItem* item = seq->getItem(i);
        WaveformAnnotation a;
        a.text = itemText(*item, DCM_UnformattedTextValue);
        if (a.text.isEmpty()) {
            const QString name = code(*item, DCM_ConceptNameCodeSequence).second;
            QString value = code(*item, DCM_ConceptCodeSequence).second;
            if (value.isEmpty()) {
                value = itemText(*item, DCM_NumericValue);
                const auto [units, unitsMeaning] = code(*item, DCM_MeasurementUnitsCodeSequence);
                if (!value.isEmpty() && !units.isEmpty())
                    value += QLatin1Char(' ') + units;
            }
            a.text = name.isEmpty() ? value : value.isEmpty() ? name : QStringLiteral("%1: %2").arg(name, value);
        }
        if (a.text.isEmpty())
            continue;
        if (DcmElement* refs = nullptr; item->findAndGetElement(DCM_ReferencedWaveformChannels, refs).good() && refs) {
            const unsigned long n = refs->getVM();
            for (unsigned long k = 0; k + 1 < n; k += 2) {
                Uint16 groupNo = 0, channelNo = 0;
                refs->getUint16(groupNo, k);
                refs->getUint16(channelNo, k + 1);
                if (groupNo >= 1) {
                    a.groupIndex = groupNo - 1;
                    if (channelNo >= 1)
                        a.channels << channelNo - 1;
                }
            }
        }
        a.rangeType = itemText(*item, DCM_TemporalRangeType);
        const WaveformGroup* group = a.groupIndex >= 0 && a.groupIndex < doc->groups.size() ? &doc->groups[a.groupIndex]
                                     : doc->groups.isEmpty() ? nullptr : &doc->groups.first();
        if (DcmElement* pos = nullptr; item->findAndGetElement(DCM_ReferencedSamplePositions, pos).good() && pos && group) {
            for (unsigned long k = 0; k < pos->getVM(); ++k) {
                Uint32 p = 0;
                if (pos->getUint32(p, k).good())
                    a.timesMs << (double(p) - 1.0) * 1000.0 / group->samplingFrequency; // positions count from 1
            }
        } else if (DcmElement* off = nullptr; item->findAndGetElement(DCM_ReferencedTimeOffsets, off).good() && off) {
            for (unsigned long k = 0; k < off->getVM(); ++k) {
                Float64 t = 0;
                if (off->getFloat64(t, k).good())
                    a.timesMs << t * 1000.0;
            }
        }
        doc->annotations << a;
    }
}

} // namespace

QString leadLabel(const QString& codeValue, const QString& codeMeaning)
{
    struct Lead {
        const char* scp;
        const char* mdc;
        const char* label;
    };
    static constexpr Lead kLeads[] = {
        {"5.6.3-9-1", "2:1", "I"},    {"5.6.3-9-2", "2:2", "II"},   {"5.6.3-9-61", "2:61", "III"},
        {"5.6.3-9-62", "2:62", "aVR"}, {"5.6.3-9-63", "2:63", "aVL"}, {"5.6.3-9-64", "2:64", "aVF"},
        {"5.6.3-9-3", "2:3", "V1"},   {"5.6.3-9-4", "2:4", "V2"},   {"5.6.3-9-5", "2:5", "V3"},
        {"5.6.3-9-6", "2:6", "V4"},   {"5.6.3-9-7", "2:7", "V5"},   {"5.6.3-9-8", "2:8", "V6"},
    };
    const QString v = codeValue.trimmed();
    for (const Lead& lead : kLeads)
        if (v == QLatin1String(lead.scp) || v == QLatin1String(lead.mdc))
            return QString::fromLatin1(lead.label);
    QString meaning = codeMeaning.trimmed();
    meaning.remove(QRegularExpression(QStringLiteral("\\s*\\(.*\\)$")));
    if (meaning.startsWith(QLatin1String("Lead "), Qt::CaseInsensitive))
        meaning = meaning.mid(5).trimmed();
    return meaning;
}

bool isWaveformClass(const QString& sopClassUid)
{
    return sopClassUid.trimmed().startsWith(QLatin1String("1.2.840.10008.5.1.4.1.1.9."));
}

WaveformDocument readFile(const QString& path)
{
    WaveformDocument doc;
    DcmFileFormat file;
    QString why;
    if (!loadFile(file, path, false, &why) || !file.getDataset()) {
        doc.error = failed(QStringLiteral("файл не читается как DICOM (%1)").arg(why));
        return doc;
    }
    DcmDataset& ds = *file.getDataset();
    doc.sopClassUid = itemText(ds, DCM_SOPClassUID);
    doc.modality = itemText(ds, DCM_Modality);
    doc.title = itemText(ds, DCM_SeriesDescription);
    DcmSequenceOfItems* groups = nullptr;
    if (ds.findAndGetSequence(DCM_WaveformSequence, groups).bad() || !groups || groups->card() == 0) {
        doc.error = failed(QStringLiteral("в файле нет последовательности кривых"));
        return doc;
    }
    for (unsigned long i = 0; i < groups->card(); ++i) {
        WaveformGroup group;
        if (!readGroup(*groups->getItem(i), int(i), &group, &doc.error))
            return doc;
        doc.groups << group;
    }
    readAnnotations(ds, &doc);
    doc.ok = true;
    return doc;
}

} // namespace dicom::waveform
