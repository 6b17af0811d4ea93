/*
 * Builds the text of a report draft from three sources: the patient block, the measurements placed
 * on the viewer's panels, and sections that other windows publish as callbacks. Callbacks wait in
 * a static list and are called when a draft is gathered, so each returns its current result. A
 * second static map ties windows to studies; entries registered without a study find theirs
 * through it by walking up the widget parents. openDraftForViewer runs the whole path:
 * measurements, binding, collection, composition, dialog. Both statics are unlocked, which is why
 * everything must stay on one thread.
 */
#include "output/protocoldraft.h"
#include "dicom/PatientName.h"

#include "output/ReportDraftDialog.h"

#include <QDate>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

namespace protocoldraft {

namespace {

// One publisher. The guarded pointer turns null when the widget is destroyed, which marks the
// entry as dead. An empty studyKey means the study is looked up from the owner at collection time.
struct Entry {
    QPointer<QWidget> owner;
    QString studyKey;
    std::function<Section()> provider;
};

QList<Entry>& registry()
{
    static QList<Entry> entries;
    return entries;
}

// Keys serve as identities and are not dereferenced; bindWindowToStudy removes a key when its
// window is destroyed, so a later widget at the same address does not inherit the study.
QHash<const QWidget*, QString>& studyMap()
{
    static QHash<const QWidget*, QString> map;
    return map;
}

void dropDeadEntries()
{
    auto& entries = registry();
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const Entry& e) { return e.owner.isNull(); }),
                  entries.end());
}

// "20240305" becomes "05.03.2024"; text that is not a full valid date, such as "2024", is returned
// unchanged rather than lost.
QString dicomDateOrAsIs(const QString& value)
{
    const QDate date = QDate::fromString(value, QStringLiteral("yyyyMMdd"));
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : value;
}

} // namespace

// Keeps one entry per owner: registering again replaces the earlier provider and moves the owner
// to the end, which is also its place in the draft. A null owner or an empty function is ignored,
// so collectSections can call each provider without testing it.
void registerSection(QWidget* owner, const QString& studyKey, std::function<Section()> provider)
{
    if (!owner || !provider)
        return;
    auto& entries = registry();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [owner](const Entry& e) { return e.owner.isNull() || e.owner.data() == owner; }),
                  entries.end());
    entries.append(Entry{QPointer<QWidget>(owner), studyKey, std::move(provider)});
}

QString plainLabelText(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    QString plain = document.toPlainText();
    plain.replace(QChar(0x2029), QLatin1Char('\n'));
    plain.replace(QChar(0x00A0), QLatin1Char(' '));
    // One pass of replace does not rescan its own output, hence the loop: five line breaks become
    // four, then three, then two.
    while (plain.contains(QLatin1String("\n\n\n")))
        plain.replace(QLatin1String("\n\n\n"), QLatin1String("\n\n"));
    return plain.trimmed();
}

// The label is read when the draft is gathered, not now, so later changes of its text are
// included. If the label is gone by then, the section text is empty and collectSections drops it.
void registerLabel(QWidget* owner, const QString& title, QLabel* label)
{
    QPointer<QLabel> guarded(label);
    registerSection(owner, QString(), [title, guarded]() {
        if (!guarded)
            return Section{title, QString()};
        return Section{title, plainLabelText(guarded->text())};
    });
}

void bindWindowToStudy(QWidget* window, const QString& studyInstanceUid)
{
    if (!window)
        return;
    auto& map = studyMap();
    // Rebinding a window to another study only overwrites the value; the cleanup connection is
    // made on the first binding, so connections do not pile up.
    const bool known = map.contains(window);
    map.insert(window, studyInstanceUid);
    if (!known) {
        const QWidget* key = window;
        // At this point the window is already being torn down, so the lambda captures the bare
        // address and uses it just to erase the map entry.
        QObject::connect(window, &QObject::destroyed, window, [key] { studyMap().remove(key); }, Qt::DirectConnection);
    }
}

// The widget itself is tried first, then its parents, so the nearest bound one wins. An empty
// result means that none in the chain is bound.
QString studyForWidget(QWidget* widget)
{
    const auto& map = studyMap();
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        const auto it = map.constFind(w);
        if (it != map.constEnd())
            return it.value();
    }
    return QString();
}

QList<Section> collectSections(const QString& studyKey)
{
    // Run before the copy below, so that widgets destroyed since the last call do not pile up in
    // the registry.
    dropDeadEntries();
    QList<Section> out;
    // Copied: a provider might register again while it is being asked.
    const QList<Entry> entries = registry();
    for (const Entry& entry : entries) {
        // Checked again although dead entries were just dropped: a provider called earlier in this
        // loop may have destroyed another owner.
        if (entry.owner.isNull())
            continue;
        const QString key = entry.studyKey.isEmpty() ? studyForWidget(entry.owner.data()) : entry.studyKey;
        // An empty studyKey accepts every section. With a study given, an entry whose owner
        // belongs to no bound window has an empty key and is left out.
        if (!studyKey.isEmpty() && key != studyKey)
            continue;
        const Section section = entry.provider();
        if (!section.text.trimmed().isEmpty())
            out << section;
    }
    return out;
}

// The time is a parameter, so the result depends on the arguments alone; the shorter overload
// passes the current time. Sections keep the order given, and blank ones lose their heading too.
QString composeText(const QString& baseText, const QList<Section>& sections, const QDateTime& now)
{
    QString text = baseText.trimmed() + QStringLiteral("\n\n");
    for (const Section& section : sections) {
        const QString body = section.text.trimmed();
        if (body.isEmpty())
            continue;
        text += section.title.toUpper() + QLatin1Char('\n') + body + QStringLiteral("\n\n");
    }
    // The empty lines leave room for the doctor's own conclusion above the closing notice.
    text += QStringLiteral("ЗАКЛЮЧЕНИЕ\n\n\n");
    text += QStringLiteral("---\nЧерновик сформирован автоматически из измерений Kavrilon-dcm %1 и требует проверки и "
                           "редактирования врачом. Программа предназначена для ознакомительного просмотра и не "
                           "является медицинским изделием.\n")
                .arg(now.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    return text;
}

QString composeText(const QString& baseText, const QList<Section>& sections)
{
    return composeText(baseText, sections, QDateTime::currentDateTime());
}

void showDraftDialog(QWidget* parent, const QString& baseText, const QList<Section>& sections)
{
    auto* dialog = new ReportDraftDialog(composeText(baseText, sections), parent);
    dialog->show();
}

QString baseText(const PatientFields& fields)
{
    QString text = QStringLiteral("ПРОТОКОЛ ИССЛЕДОВАНИЯ (черновик)\n");
    // Fields that are blank after trimming get no line at all. The two-argument arg() fills both
    // places at once, so a "%1" inside a patient's data stays as typed.
    auto line = [&text](const QString& label, const QString& value) {
        const QString v = value.trimmed();
        if (!v.isEmpty())
            text += QStringLiteral("%1: %2\n").arg(label, v);
    };
    const QString name = dicom::formatPatientName(fields.patientName);
    const QString sex = fields.sex == QLatin1String("M")   ? QStringLiteral("муж.")
                      : fields.sex == QLatin1String("F") ? QStringLiteral("жен.")
                                                         : fields.sex;
    line(QStringLiteral("Пациент"), name);
    line(QStringLiteral("ID пациента"), fields.patientId);
    line(QStringLiteral("Дата рождения"), dicomDateOrAsIs(fields.birthDate.trimmed()));
    line(QStringLiteral("Пол"), sex);
    line(QStringLiteral("Исследование"), fields.studyDescription);
    line(QStringLiteral("Модальность"), fields.modality);
    line(QStringLiteral("Дата исследования"), dicomDateOrAsIs(fields.studyDate.trimmed()));
    return text;
}

QString measurementKindName(int mode)
{
    switch (mode) {
    case 3:
        return QStringLiteral("Длина");
    case 4:
        return QStringLiteral("Угол");
    case 5:
        return QStringLiteral("ROI");
    case 8:
        return QStringLiteral("ROI (контур)");
    case 9:
        return QStringLiteral("Метка");
    case 10:
        return QStringLiteral("Стрелка");
    case 11:
    case 12:
        return QStringLiteral("Контур");
    case 13:
        return QStringLiteral("Эллипс");
    case 14:
        return QStringLiteral("Угол Кобба");
    default:
        return QStringLiteral("Измерение");
    }
}

Section measurementSection(const QList<PanelMeasurements>& panels)
{
    QString text;
    for (const PanelMeasurements& panel : panels) {
        QString lines;
        for (const outputpanel::PlacedMeasurement& placed : panel.measurements) {
            // Line breaks inside a label collapse to spaces, so each measurement takes one line of
            // the draft.
            const QString label = placed.measurement.labelText.simplified();
            // Mode 10 is listed even without a label, with a dash in place of the value; other
            // modes need text to appear.
            if (label.isEmpty() && placed.measurement.mode != 10)
                continue;
            if (placed.sliceIndex < 0) {
                lines += QStringLiteral("— %1\n").arg(label);
                continue;
            }
            // sliceIndex counts from 0 and the reader from 1, so index 11 prints as "срез 12". The
            // label goes in last, so percent signs in it are not taken for places to fill.
            lines += QStringLiteral("— %1, срез %2: %3\n")
                         .arg(measurementKindName(placed.measurement.mode))
                         .arg(placed.sliceIndex + 1)
                         .arg(label.isEmpty() ? QStringLiteral("—") : label);
        }
        // A panel whose measurements were all skipped gets no series heading.
        if (lines.isEmpty())
            continue;
        const QString title = panel.seriesDescription.isEmpty() ? QStringLiteral("Серия") : panel.seriesDescription;
        text += QStringLiteral("Серия %1:\n").arg(title) + lines;
    }
    return Section{QStringLiteral("Измерения"), text};
}

QList<Section> measurementSections(const QString& ownStudyUid, const QList<PanelMeasurements>& panels)
{
    const auto isOwn = [&ownStudyUid](const PanelMeasurements& panel) {
        return panel.studyInstanceUid.isEmpty() || panel.studyInstanceUid == ownStudyUid;
    };
    // Studies in the order they are listed: the draft's own first, then others by first panel.
    QList<QString> studies{QString()};
    // Runs parallel to studies. Slot 0 holds the draft's own study under an empty name; panels
    // with an empty UID are taken by isOwn, so the search below cannot land on it. With own study
    // A, panels A, B, A, C give the groups A+A, B, C.
    QList<QList<PanelMeasurements>> groups{{}};
    for (const PanelMeasurements& panel : panels) {
        if (isOwn(panel)) {
            groups[0] << panel;
            continue;
        }
        const qsizetype at = studies.indexOf(panel.studyInstanceUid);
        if (at < 0) {
            studies << panel.studyInstanceUid;
            groups << QList<PanelMeasurements>{panel};
        } else {
            groups[at] << panel;
        }
    }
    bool otherStudyListed = false;
    // Another study counts only if it yields text; a compared panel without listed measurements
    // leaves the plain single-section form in place.
    for (qsizetype i = 1; i < groups.size(); ++i)
        otherStudyListed = otherStudyListed || !measurementSection(groups[i]).text.isEmpty();
    QList<Section> sections;
    if (!otherStudyListed) {
        const Section own = measurementSection(groups[0]);
        if (!own.text.isEmpty())
            sections << own;
        return sections;
    }
    for (qsizetype i = 0; i < groups.size(); ++i) {
        Section section = measurementSection(groups[i]);
        if (section.text.isEmpty())
            continue;
        // The group cannot be empty here, because an empty one yields no text and was skipped
        // above. The study's first panel supplies the date and description.
        const PanelMeasurements& first = groups[i].first();
        QStringList what;
        const QString date = dicomDateOrAsIs(first.studyDate.trimmed());
        if (!date.isEmpty())
            what << QStringLiteral("от %1").arg(date);
        if (!first.studyDescription.trimmed().isEmpty())
            what << first.studyDescription.trimmed();
        const QString kind = i == 0 ? QStringLiteral("текущее исследование") : QStringLiteral("сравниваемое исследование");
        section.title = QStringLiteral("Измерения — %1%2")
                            .arg(kind, what.isEmpty() ? QString() : QLatin1Char(' ') + what.join(QStringLiteral(", ")));
        sections << section;
    }
    return sections;
}

void openDraftForViewer(QWidget* viewer, const QString& studyInstanceUid, const PatientFields& fields,
                        const QList<PanelMeasurements>& panels)
{
    QList<Section> sections = measurementSections(studyInstanceUid, panels);
    // Must come before collectSections: sections registered without a study inside the viewer are
    // matched through this binding.
    bindWindowToStudy(viewer, studyInstanceUid);
    sections += collectSections(studyInstanceUid);
    // The ellipsis keeps the heading in the draft, since composeText drops sections with a blank
    // body.
    sections << Section{QStringLiteral("Описание"), QStringLiteral("…")};
    showDraftDialog(viewer, baseText(fields), sections);
}

} // namespace protocoldraft
