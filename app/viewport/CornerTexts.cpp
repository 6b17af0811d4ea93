#include "viewport/CornerTexts.h"
#include "dicom/DateTimeText.h"

#include "dicom/DicomFile.h"
#include "dicom/PatientName.h"

#include <QDate>
#include <QFileInfo>
#include <QStringList>

#include <cmath>

namespace cornertexts {

namespace {

QString dicomDateShown(const QString& text)
{
    const QDate date = dicom::parseDate(text);
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

QString sideLine(const db::SeriesOverlayInfo& info)
{
    QString line;
    if (!info.laterality.isEmpty()) {
        const QString t = info.laterality.trimmed().toUpper();
        if (t == QLatin1String("L") || t == QLatin1String("LEFT"))
            line = QStringLiteral("Сторона: Левая");
        else if (t == QLatin1String("R") || t == QLatin1String("RIGHT"))
            line = QStringLiteral("Сторона: Правая");
        else
            line = QStringLiteral("Сторона: %1").arg(info.laterality);
    }
    if (!info.bodyPartExamined.isEmpty()) {
        if (!line.isEmpty())
            line += QStringLiteral("  ·  ");
        line += info.bodyPartExamined;
    }
    return line;
}

QString studyDateTime(const db::SeriesOverlayInfo& info)
{
    QString text = dicomDateShown(info.studyDate);
    if (info.studyTime.size() > 3) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += dicom::timeText(info.studyTime, QStringLiteral("HH:mm"));
    }
    return text;
}

// Slice Location when the file has one (the archive stores 0 for none); else the image
// position along the slice normal, which is what Slice Location means. Nothing only when the file
// has neither: a slice at 0.0 mm is a position like any other.
std::optional<double> slicePosition(const db::InstanceRow& row)
{
    // The later frames of a multi-frame file without plane geometry (an ultrasound or X-ray loop)
    // are only numbered in order by the archive: they have no position to show.
    const bool noPlane = row.orientationRowX == 0.0 && row.orientationRowY == 0.0 && row.orientationRowZ == 0.0
        && row.orientationColX == 0.0 && row.orientationColY == 0.0 && row.orientationColZ == 0.0;
    if (noPlane && row.frameIndex > 0)
        return std::nullopt;
    if (row.sliceLocation != 0.0) // NaN counts as a location too
        return row.sliceLocation;
    if (!row.hasSpatialInfo)
        return std::nullopt;
    const double nx = row.orientationRowY * row.orientationColZ - row.orientationRowZ * row.orientationColY;
    const double ny = row.orientationRowZ * row.orientationColX - row.orientationRowX * row.orientationColZ;
    const double nz = row.orientationRowX * row.orientationColY - row.orientationRowY * row.orientationColX;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (length < 1e-6)
        return std::nullopt;
    return (nx * row.imagePositionX + ny * row.imagePositionY + nz * row.imagePositionZ) / length;
}

// The slice thickness as the file writes it (1.25, 0.625), not rounded to one decimal; a whole
// number keeps one decimal (5.0). Six significant digits drop a decimal string's binary noise.
QString thicknessShown(double mm)
{
    QString text = QString::number(mm, 'g', 6);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString orEmptyLine(const QString& text)
{
    return text.isEmpty() ? QString() : QStringLiteral("\n") + text;
}

} // namespace

Texts compose(const db::SeriesOverlayInfo& info, const db::InstanceRow& row, const SliceFacts& facts)
{
    Texts texts;
    // Every text goes in through one multi-argument arg(), so a '%' inside a patient name or a
    // description is printed as typed instead of being taken for a later placeholder.
    QString personLine;
    if (!info.birthDate.isEmpty() || !info.sex.isEmpty()) {
        const QString born = dicomDateShown(info.birthDate);
        personLine = QStringLiteral("%1  %2").arg(born.isEmpty() ? info.birthDate : born, info.sex);
    }
    texts.topLeft = QStringLiteral("%1\nID: %2\n%3")
                        .arg(dicom::formatPatientName(info.patientName, QStringLiteral("(без имени)")),
                             info.patientId, personLine);

    const QString noDescription = QStringLiteral("(без описания)");
    texts.topRight = QStringLiteral("%1\n%2\nСерия %3 · %4%5%6")
                         .arg(info.studyDescription.isEmpty() ? noDescription : info.studyDescription,
                              info.seriesDescription.isEmpty() ? noDescription : info.seriesDescription,
                              info.seriesNumber, info.modality, orEmptyLine(sideLine(info)),
                              orEmptyLine(studyDateTime(info)));

    QString measures;
    if (row.sliceThickness > 0.0)
        measures += QStringLiteral("Толщина: %1 мм  ").arg(thicknessShown(row.sliceThickness));
    if (const std::optional<double> position = slicePosition(row)) {
        // What rounds to zero reads "0.0", never "-0.0".
        const double shown = std::abs(*position) < 0.05 ? 0.0 : *position;
        measures += QStringLiteral("Позиция: %1 мм").arg(shown, 0, 'f', 1);
    }
    if (facts.calibrationMmPerPixel > 0.0)
        measures += QStringLiteral("\nКалибровка: %1 мм/пикс").arg(facts.calibrationMmPerPixel, 0, 'f', 4);
    texts.bottomLeft = QStringLiteral("Срез %1 / %2\n%3")
                           .arg(QString::number(facts.index + 1), QString::number(facts.count), measures);

    QString timing;
    if (row.repetitionTime > 0.0 || row.echoTime > 0.0)
        timing = QStringLiteral("TR: %1  TE: %2")
                     .arg(QString::number(row.repetitionTime, 'f', 0), QString::number(row.echoTime, 'f', 1));
    texts.bottomRight = QStringLiteral("%1WL: %2  WW: %3\n%4")
                            .arg(facts.suv.isEmpty() ? QString() : facts.suv + QLatin1Char('\n'),
                                 QString::number(std::lround(facts.windowCentre)),
                                 QString::number(std::lround(facts.windowWidth)), timing);
    return texts;
}

QString patientLine(const db::SeriesOverlayInfo& info)
{
    QStringList parts{dicom::formatPatientName(info.patientName, QStringLiteral("(без имени)"))};
    if (!info.patientId.isEmpty())
        parts << QStringLiteral("ID: %1").arg(info.patientId);
    if (const QString when = studyDateTime(info); !when.isEmpty())
        parts << when;
    return parts.join(QStringLiteral("  ·  "));
}

QString decodeFailure(const QString& filePath, const QString& reason)
{
    QString text = QStringLiteral("Не удалось декодировать срез:\n%1").arg(QFileInfo(filePath).fileName());
    // The decoder's own words, where it gave them: which frame, what in the codestream is wrong.
    // Broken into short lines, so that the corner does not run under the opposite one.
    constexpr int kReasonLine = 28;
    QString line;
    for (const QString& word : reason.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > kReasonLine) {
            text += QLatin1Char('\n') + line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty())
        text += QLatin1Char('\n') + line;
    // Say so when the reason is a compression without a decoder here: the file itself is fine.
    const QString compression = dicom::DicomFile::unsupportedCompression(filePath);
    if (compression.isEmpty())
        return text;
    return text + QStringLiteral("\nСжатие «%1» не поддерживается").arg(compression);
}

namespace {

// The letter of the patient direction a vector points to most: patient +x is the left, +y the
// back, +z the head.
QString directionLetter(const double v[3])
{
    const double ax = std::abs(v[0]), ay = std::abs(v[1]), az = std::abs(v[2]);
    if (ax >= ay && ax >= az)
        return v[0] > 0.0 ? QStringLiteral("L") : QStringLiteral("R");
    if (ay >= az)
        return v[1] > 0.0 ? QStringLiteral("P") : QStringLiteral("A");
    return v[2] > 0.0 ? QStringLiteral("H") : QStringLiteral("F");
}

} // namespace

std::optional<std::pair<QString, QString>> sideLetters(const db::InstanceRow& row, int rotationDegrees, bool flipped)
{
    if (!row.hasSpatialInfo)
        return std::nullopt;
    const double along[3] = {row.orientationRowX, row.orientationRowY, row.orientationRowZ};
    const double down[3] = {row.orientationColX, row.orientationColY, row.orientationColZ};
    // The patient direction toward the screen's right edge: the image is turned clockwise first
    // (a quarter turn brings the image's top to the right), then flipped.
    double right[3];
    const int quarter = ((rotationDegrees % 360) + 360) % 360 / 90;
    for (int i = 0; i < 3; ++i) {
        const double d[4] = {along[i], -down[i], -along[i], down[i]};
        right[i] = flipped ? -d[quarter] : d[quarter];
    }
    if (std::sqrt(right[0] * right[0] + right[1] * right[1] + right[2] * right[2]) < 1e-6)
        return std::nullopt;
    const double left[3] = {-right[0], -right[1], -right[2]};
    return std::make_pair(directionLetter(left), directionLetter(right));
}

} // namespace cornertexts
