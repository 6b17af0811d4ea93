#include "dicom/PetSuvReader.h"

#include "dicom/DateTimeText.h"
#include "dicom/glue/toolkit.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <algorithm>

namespace dicom {

namespace {

double numberOf(DcmItem& item, const DcmTagKey& tag)
{
    bool ok = false;
    const double value = itemText(item, tag).section(QLatin1Char('\\'), 0, 0).trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

// A Philips PET private value: the block its creator reserved in group 7053, the element's
// low byte given; held as a decimal string (DS), or as unknown bytes in an implicit-syntax file.
std::optional<double> philipsValue(DcmItem& item, Uint16 low)
{
    for (Uint16 creator = 0x10; creator <= 0xFF; ++creator) {
        if (itemText(item, DcmTagKey(0x7053, creator)) != QLatin1String("Philips PET Private Group"))
            continue;
        DcmElement* element = nullptr;
        if (item.findAndGetElement(DcmTagKey(0x7053, Uint16((creator << 8) | low)), element).bad() || element == nullptr)
            return std::nullopt;
        QString text;
        OFString value;
        if (element->getOFStringArray(value).good() && element->getVR() != EVR_UN)
            text = QString::fromLatin1(value.c_str(), qsizetype(value.length()));
        else {
            Uint8* bytes = nullptr;
            if (element->getUint8Array(bytes).good() && bytes)
                text = QString::fromLatin1(reinterpret_cast<const char*>(bytes), qsizetype(element->getLength()));
        }
        bool ok = false;
        const double number = text.section(QLatin1Char('\\'), 0, 0).trimmed().toDouble(&ok);
        if (ok && number > 0.0)
            return number;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

QDateTime parseDateTimeValue(const QString& value)
{
    QString text = value.trimmed();
    const int offset = std::max(text.indexOf(QLatin1Char('+')), text.indexOf(QLatin1Char('-')));
    if (offset > 0)
        text = text.left(offset);
    if (text.size() < 10)
        return {};
    const QDate date = parseDate(text.left(8));
    const QTime time = parseTime(text.mid(8));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

bool readPetSuvInputs(const QStringList& files, radiocalc::PetSuvInputs* inputs, QString* error)
{
    *inputs = radiocalc::PetSuvInputs();
    if (files.isEmpty()) {
        if (error)
            *error = QStringLiteral("нет файлов серии");
        return false;
    }
    for (int i = 0; i < files.size(); ++i) {
        DcmFileFormat file;
        if (!loadFile(file, files.at(i), true, i == 0 ? error : nullptr)) {
            if (i == 0)
                return false;
            inputs->images.append(radiocalc::PetImageTime{}); // its time unknown: said so where it matters
            continue;
        }
        DcmDataset& data = *file.getDataset();
        inputs->images.append(
            radiocalc::PetImageTime{parseDate(itemText(data, DCM_AcquisitionDate)), parseTime(itemText(data, DCM_AcquisitionTime))});
        if (i > 0)
            continue;
        inputs->units = itemText(data, DCM_Units);
        inputs->decayCorrection = itemText(data, DCM_DecayCorrection);
        inputs->correctedImage = itemText(data, DCM_CorrectedImage).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        inputs->seriesDate = parseDate(itemText(data, DCM_SeriesDate));
        inputs->seriesTime = parseTime(itemText(data, DCM_SeriesTime));
        inputs->weightKg = numberOf(data, DCM_PatientWeight);
        inputs->heightM = numberOf(data, DCM_PatientSize);
        inputs->sex = itemText(data, DCM_PatientSex);
        DcmItem* drug = nullptr;
        if (data.findAndGetSequenceItem(DCM_RadiopharmaceuticalInformationSequence, drug, 0).good() && drug) {
            inputs->injectionDateTime = parseDateTimeValue(itemText(*drug, DCM_RadiopharmaceuticalStartDateTime));
            inputs->injectionTime = parseTime(itemText(*drug, DCM_RadiopharmaceuticalStartTime));
            inputs->totalDoseBq = numberOf(*drug, DCM_RadionuclideTotalDose);
            inputs->halfLifeSeconds = numberOf(*drug, DCM_RadionuclideHalfLife);
        }
        inputs->vendorSuvScale = philipsValue(data, 0x00);
        inputs->vendorActivityScale = philipsValue(data, 0x09);
    }
    return true;
}

double suvBodyWeightFactor(const QString& firstFile, QString* reason)
{
    radiocalc::PetSuvInputs inputs;
    QString error;
    if (!readPetSuvInputs({firstFile}, &inputs, &error)) {
        if (reason)
            *reason = QStringLiteral("SUV недоступно: %1").arg(error);
        return 0.0;
    }
    const radiocalc::PetSuvResult r = radiocalc::suvFactors(inputs, radiocalc::SuvKind::BodyWeight);
    if (!r.ok || !(r.factor(0) > 0.0)) {
        if (reason)
            *reason = r.reason.isEmpty() ? QStringLiteral("SUV недоступно") : r.reason;
        return 0.0;
    }
    if (reason)
        reason->clear();
    return r.factor(0);
}

} // namespace dicom
