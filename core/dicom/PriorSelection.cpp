/*
 * Filters a mixed list of studies down to those of the same patient that precede the current one
 * and relate to it, and returns the best as indexes into that list. Checks on the current study
 * alone can end the search early; otherwise one pass tests each candidate for identity, images,
 * time and relevance, and a sort ranks the survivors. A reason is worked out alongside, so that an
 * empty first place can explain itself.
 */
#include "dicom/PriorSelection.h"

#include "dicom/DateTimeText.h"
#include "dicom/HangingProtocol.h"
#include "dicom/PatientName.h"
#include "dicom/PriorRelevance.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>

namespace dicom::hanging {

namespace {

QString foldedName(const QString& stored)
{
    return formatPatientName(stored).toCaseFolded().simplified();
}

bool sameNonEmpty(const QString& a, const QString& b)
{
    // Two missing values are not agreement: without the empty test, two studies that both lack an
    // ID would pass as one person's.
    return !a.isEmpty() && a == b;
}

bool samePerson(const StudyCandidate& current, const StudyCandidate& other, const PriorOptions& options)
{
    const bool sameName = sameNonEmpty(foldedName(current.patientName), foldedName(other.patientName));
    const QDate birth = parseDate(current.birthDate);
    // An unreadable birth date on either side counts as disagreement, so requireSameBirthDate then
    // rejects the candidate.
    const bool sameBirth = birth.isValid() && birth == parseDate(other.birthDate);
    if (sameNonEmpty(current.patientId.trimmed(), other.patientId.trimmed()))
        return (!options.requireSameName || sameName) && (!options.requireSameBirthDate || sameBirth);
    // Two people may share a name and a birth date; another ID is someone else unless told otherwise.
    return options.allowOtherPatientId && sameName && sameBirth;
}

// Date and time of a study; a missing time is read as midnight for ordering only.
struct When {
    QDate date;
    QTime time; // invalid when absent
    QDateTime sortKey() const { return QDateTime(date, time.isValid() ? time : QTime(0, 0)); }
};

When whenOf(const StudyCandidate& s)
{
    return {parseDate(s.studyDate), parseTime(s.studyTime)};
}

// Strictly earlier: on the same day only when both times say so.
bool earlier(const When& a, const When& b)
{
    if (!a.date.isValid() || !b.date.isValid())
        return false;
    if (a.date != b.date)
        return a.date < b.date;
    return a.time.isValid() && b.time.isValid() && a.time < b.time;
}

struct Eligible {
    int index;
    Relevance relevance;
    QDateTime when;
};

} // namespace

QList<PriorChoice> choosePriors(const StudyCandidate& current, const QList<StudyCandidate>& candidates,
                                const PriorOptions& options, int count)
{
    QList<PriorChoice> result;
    QString reason;
    const When now = whenOf(current);
    QList<Eligible> eligible;
    // Without an ID or leave to match other IDs, samePerson would refuse every candidate; stopping
    // here gives the true reason.
    if (current.patientId.trimmed().isEmpty() && !options.allowOtherPatientId) {
        reason = QStringLiteral("У исследования нет ID пациента: предыдущее не подбирается");
    } else if (!now.date.isValid()) {
        reason = QStringLiteral("У исследования нет даты: предыдущее не подбирается");
    } else if (!current.modalities.isEmpty()
               && std::none_of(current.modalities.begin(), current.modalities.end(), isImageModality)) {
        reason = QStringLiteral("В исследовании пока нет снимков: предыдущее не подбирается");
    } else {
        // Seeded with the current study, which the merged list may also contain.
        QSet<QString> seen{current.studyUid.trimmed()};
        bool otherStudies = false;
        bool unrelated = false;
        for (int i = 0; i < candidates.size(); ++i) {
            const StudyCandidate& c = candidates.at(i);
            const QString uid = c.studyUid.trimmed();
            if (uid.isEmpty() || seen.contains(uid))
                continue;
            // Recorded before the other tests, so a repeat is skipped even when the first copy is
            // then rejected.
            seen.insert(uid);
            if (!samePerson(current, c, options))
                continue;
            // Set before the image and date tests, to tell "no earlier studies" from "no other
            // studies" below.
            otherStudies = true;
            // A study of reports or states alone has no images to hang; an unknown list may have.
            if (!c.modalities.isEmpty() && std::none_of(c.modalities.begin(), c.modalities.end(), isImageModality))
                continue;
            const When when = whenOf(c);
            if (!earlier(when, now))
                continue;
            const Relevance relevance = relevanceOf(current, c);
            if (relevance.rank < 0) {
                unrelated = true;
                continue;
            }
            eligible.append({i, relevance, when.sortKey()});
        }
        reason = unrelated      ? QStringLiteral("Более ранние исследования пациента — другой области или модальности")
                 : otherStudies ? QStringLiteral("Более ранних исследований пациента нет")
                                : QStringLiteral("Других исследований пациента нет");
        // Rank outweighs date: a rank 0 study from 2019 precedes a rank 1 study from 2023. Within
        // a rank the latest comes first, and full ties keep the candidates' order.
        std::stable_sort(eligible.begin(), eligible.end(), [](const Eligible& a, const Eligible& b) {
            return a.relevance.rank != b.relevance.rank ? a.relevance.rank < b.relevance.rank : a.when > b.when;
        });
    }
    // Always yields count entries: with count 3 and one eligible study, the second and third have
    // index -1 and a reason numbered 2 and 3.
    for (int k = 0; k < count; ++k) {
        PriorChoice choice;
        if (k < eligible.size()) {
            choice.index = eligible.at(k).index;
            choice.relevance = eligible.at(k).relevance.rank;
            choice.grounds = eligible.at(k).relevance.grounds;
        } else {
            choice.reason = k == 0 ? reason : QStringLiteral("Нет предыдущего исследования № %1").arg(k + 1);
        }
        result.append(choice);
    }
    return result;
}

PriorChoice choosePrior(const StudyCandidate& current, const QList<StudyCandidate>& candidates,
                        const PriorOptions& options)
{
    // Asking for one choice guarantees an entry for first(), even when nothing was found.
    return choosePriors(current, candidates, options, 1).first();
}

} // namespace dicom::hanging
