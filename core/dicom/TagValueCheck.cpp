#include "dicom/TagValueCheck.h"

#include <QStringList>

#include <dcmtk/dcmdata/dcvras.h>
#include <dcmtk/dcmdata/dcvrcs.h>
#include <dcmtk/dcmdata/dcvrda.h>
#include <dcmtk/dcmdata/dcvrds.h>
#include <dcmtk/dcmdata/dcvrdt.h>
#include <dcmtk/dcmdata/dcvris.h>
#include <dcmtk/dcmdata/dcvrlo.h>
#include <dcmtk/dcmdata/dcvrlt.h>
#include <dcmtk/dcmdata/dcvrpn.h>
#include <dcmtk/dcmdata/dcvrsh.h>
#include <dcmtk/dcmdata/dcvrst.h>
#include <dcmtk/dcmdata/dcvrtm.h>
#include <dcmtk/dcmdata/dcvrui.h>
#include <dcmtk/dcmdata/dcvrut.h>

namespace dicom {

namespace {

// The toolkit checks lengths and characters of free text only in the default repertoire; values
// here are UTF-8, so the limits (in characters) and the control-character rules are checked here.
QString freeTextProblem(const QString& vr, const QString& value)
{
    int maxChars = 0;
    bool multiValued = true;
    bool textControls = false; // TAB, LF, FF and CR allowed in texts
    if (vr == QLatin1String("LO")) {
        maxChars = 64;
    } else if (vr == QLatin1String("SH")) {
        maxChars = 16;
    } else if (vr == QLatin1String("PN")) {
        maxChars = 64; // per component group
    } else if (vr == QLatin1String("ST")) {
        maxChars = 1024, multiValued = false, textControls = true;
    } else if (vr == QLatin1String("LT")) {
        maxChars = 10240, multiValued = false, textControls = true;
    } else if (vr == QLatin1String("UT")) {
        multiValued = false, textControls = true;
    } else {
        return QString();
    }
    for (const QChar c : value) {
        const ushort u = c.unicode();
        const bool allowedControl = u == 0x1b || (textControls && (u == 0x09 || u == 0x0a || u == 0x0c || u == 0x0d));
        if ((u < 0x20 || u == 0x7f) && !allowedControl)
            return QStringLiteral("управляющий символ в значении");
    }
    const QStringList parts = multiValued ? value.split(QLatin1Char('\\')) : QStringList{value};
    for (const QString& part : parts) {
        const QStringList groups = vr == QLatin1String("PN") ? part.split(QLatin1Char('=')) : QStringList{part};
        for (const QString& group : groups) {
            if (maxChars > 0 && group.size() > maxChars)
                return QStringLiteral("длиннее %1 символов").arg(maxChars);
        }
    }
    return QString();
}

} // namespace

bool isValidTextValue(const QString& vr, const QString& value, QString* error)
{
    const QByteArray bytes = value.toUtf8();
    const OFString text(bytes.constData(), size_t(bytes.size()));
    const OFString vm("1-n");
    // Values are stored as UTF-8: the free-text VRs are checked against that repertoire.
    const OFString utf8("ISO_IR 192");
    OFCondition status = EC_IllegalCall;
    if (vr == QLatin1String("PN"))
        status = DcmPersonName::checkStringValue(text, vm, utf8);
    else if (vr == QLatin1String("LO"))
        status = DcmLongString::checkStringValue(text, vm, utf8);
    else if (vr == QLatin1String("SH"))
        status = DcmShortString::checkStringValue(text, vm, utf8);
    else if (vr == QLatin1String("ST"))
        status = DcmShortText::checkStringValue(text, utf8);
    else if (vr == QLatin1String("LT"))
        status = DcmLongText::checkStringValue(text, utf8);
    else if (vr == QLatin1String("UT"))
        status = DcmUnlimitedText::checkStringValue(text, utf8);
    else if (vr == QLatin1String("DA"))
        status = DcmDate::checkStringValue(text, vm);
    else if (vr == QLatin1String("TM"))
        status = DcmTime::checkStringValue(text, vm);
    else if (vr == QLatin1String("DT"))
        status = DcmDateTime::checkStringValue(text, vm);
    else if (vr == QLatin1String("UI"))
        status = DcmUniqueIdentifier::checkStringValue(text, vm);
    else if (vr == QLatin1String("CS"))
        status = DcmCodeString::checkStringValue(text, vm);
    else if (vr == QLatin1String("AS"))
        status = DcmAgeString::checkStringValue(text, vm);
    else if (vr == QLatin1String("IS"))
        status = DcmIntegerString::checkStringValue(text, vm);
    else if (vr == QLatin1String("DS"))
        status = DcmDecimalString::checkStringValue(text, vm);
    if (status.good()) {
        const QString problem = freeTextProblem(vr, value);
        if (problem.isEmpty())
            return true;
        if (error)
            *error = QStringLiteral("Значение не подходит для VR %1: %2").arg(vr, problem);
        return false;
    }
    if (error) {
        *error = status == EC_IllegalCall
                     ? QStringLiteral("VR %1 не редактируется как текст").arg(vr)
                     : QStringLiteral("Значение «%1» не подходит для VR %2 (%3)")
                           .arg(value, vr, QString::fromLocal8Bit(status.text()));
    }
    return false;
}

} // namespace dicom
