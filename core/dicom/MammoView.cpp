#include "dicom/MammoView.h"

#include "dicom/glue/toolkit.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <cmath>

namespace dicom {

namespace {

struct ViewCode {
    const char* sct;
    const char* srt;
    const char* name;
};

// The views a mammogram may name, with both code forms devices write.
constexpr ViewCode kViews[] = {
    {"399260004", "R-10224", "ML"},   {"399368009", "R-10226", "MLO"}, {"399352003", "R-10228", "LM"},
    {"399099002", "R-10230", "LMO"},  {"399162004", "R-10242", "CC"},  {"399196006", "R-10244", "FB"},
    {"399188001", "R-102D0", "SIO"},  {"441555000", "R-40AAA", "ISO"}, {"399192008", "R-1024A", "XCCL"},
    {"399101009", "R-1024B", "XCCM"},
};

QString text(DcmItem& item, const DcmTagKey& tag)
{
    OFString value;
    if (item.findAndGetOFStringArray(tag, value).bad())
        return {};
    return QString::fromLatin1(value.c_str()).trimmed();
}

} // namespace

QString MammoView::viewFromCode(const QString& codeValue, const QString& scheme)
{
    const QString value = codeValue.trimmed();
    const QString s = scheme.trimmed().toUpper();
    for (const ViewCode& v : kViews) {
        if ((s == QLatin1String("SCT") && value == QLatin1String(v.sct))
            || ((s == QLatin1String("SRT") || s == QLatin1String("SNM3")) && value == QLatin1String(v.srt)))
            return QLatin1String(v.name);
    }
    return {};
}

MammoView MammoView::fromDataSet(DcmItem& dataSet)
{
    MammoView v;
    v.laterality = text(dataSet, DCM_ImageLaterality).toUpper();
    if (v.laterality.isEmpty())
        v.laterality = text(dataSet, DCM_Laterality).toUpper();
    if (v.laterality == QLatin1String("U"))
        v.laterality.clear(); // unpaired: not a side of the breasts
    DcmItem* code = nullptr;
    if (dataSet.findAndGetSequenceItem(DCM_ViewCodeSequence, code, 0).good() && code != nullptr)
        v.view = viewFromCode(text(*code, DCM_CodeValue), text(*code, DCM_CodingSchemeDesignator));
    v.intent = text(dataSet, DCM_PresentationIntentType).toUpper();
    v.implant = text(dataSet, DCM_BreastImplantPresent).toUpper() == QLatin1String("YES");
    Float64 magnification = 0.0;
    if (dataSet.findAndGetFloat64(DCM_EstimatedRadiographicMagnificationFactor, magnification).good()
        && std::isfinite(magnification) && magnification > 0.0)
        v.magnificationFactor = magnification;
    const QString orientation = text(dataSet, DCM_PatientOrientation);
    if (!orientation.isEmpty())
        v.patientOrientation = orientation.split(QLatin1Char('\\'));
    return v;
}

int MammoView::chestWallEdge(const QStringList& patientOrientation)
{
    const QString rows = patientOrientation.value(0).trimmed().toUpper();
    if (rows.startsWith(QLatin1Char('P')))
        return 1;
    if (rows.startsWith(QLatin1Char('A')))
        return -1;
    return 0;
}

bool MammoView::read(const QString& path, MammoView* out, QString* error)
{
    DcmFileFormat file;
    if (!loadFile(file, path, true, error))
        return false;
    DcmDataset* ds = file.getDataset();
    if (ds == nullptr) {
        if (error)
            *error = QStringLiteral("Нет набора данных: %1").arg(path);
        return false;
    }
    MammoView v = fromDataSet(*ds);
    if (out)
        *out = std::move(v);
    return true;
}

QString MammoView::cornerText() const
{
    QString first = laterality;
    if (!view.isEmpty())
        first += (first.isEmpty() ? QString() : QStringLiteral(" ")) + view;
    QStringList second;
    if (intent == QLatin1String("FOR PRESENTATION"))
        second << QStringLiteral("Для представления");
    else if (intent == QLatin1String("FOR PROCESSING"))
        second << QStringLiteral("Для обработки");
    else if (!intent.isEmpty())
        second << intent;
    if (implant)
        second << QStringLiteral("Имплант");
    if (second.isEmpty())
        return first;
    if (first.isEmpty())
        return second.join(QStringLiteral("  ·  "));
    return first + QLatin1Char('\n') + second.join(QStringLiteral("  ·  "));
}

} // namespace dicom
