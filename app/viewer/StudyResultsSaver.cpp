/*
 * Keeps a window's latest results next to the measurements the study last gave it, and passes what
 * has to be saved to the reading session. An unshared window hands over its whole result list; a
 * shared one hands over only the difference, matched by tracking UID. The state of the save button
 * is worked out from the same two lists whenever one of them changes. Edits made elsewhere come
 * back through followStudy(), and once the window has redrawn them, takeFollowed() makes them the
 * new baseline.
 */
#include "viewer/StudyResultsSaver.h"

#include "viewer/ReadingSession.h"

#include <QHash>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

// Closer than this the window's recomputed points are the same points (mm).
constexpr float kSamePoint = 1e-3f;

// Points are compared pair by pair in order, so the same points in another order count as
// different.
bool samePoints(const QList<QVector3D>& a, const QList<QVector3D>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if ((a[i] - b[i]).length() > kSamePoint)
            return false;
    return true;
}

// Decides what counts as an edit. Image points must match exactly; only the 3D points, which the
// window recomputes, get the tolerance. Further regions are compared in list order.
bool sameMeasurement(const dicom::reading::Measurement& a, const dicom::reading::Measurement& b)
{
    if (a.shape != b.shape || a.trackingId != b.trackingId || a.frameOfReferenceUid != b.frameOfReferenceUid
        || a.points != b.points || !samePoints(a.points3d, b.points3d) || a.moreRegions.size() != b.moreRegions.size())
        return false;
    for (int i = 0; i < a.moreRegions.size(); ++i)
        if (a.moreRegions[i].points != b.moreRegions[i].points
            || !samePoints(a.moreRegions[i].points3d, b.moreRegions[i].points3d))
            return false;
    return true;
}

} // namespace

// The kind goes out only with unshared results; shared measurements are saved without it.
StudyResultsSaver::StudyResultsSaver(QWidget* window, const QString& kind)
    : SessionSaveButton(window, QStringLiteral("Сохранить в исследование"),
                        QStringLiteral("Записать результат в исследование как отчёт об измерениях (DICOM SR) "
                                       "вместе с измерениями и отметками врача")),
      m_kind(kind)
{
}

void StudyResultsSaver::setResults(const db::InstanceRow& source, const QList<dicom::reading::Measurement>& results)
{
    m_source = source;
    m_results = results;
    m_button->setEnabled(hasChanges());
}

// In shared mode an empty result list means that everything given with a tracking UID was deleted,
// so the button can stay enabled.
void StudyResultsSaver::clearResults() { setResults({}, {}); }

void StudyResultsSaver::setShared(const QList<dicom::reading::Measurement>& given)
{
    m_shared = true;
    m_given = given;
    m_button->setEnabled(hasChanges());
}

// Example: before holds A and B, now holds an edited A and a new C; changed gets A and C,
// withdrawn gets B. Both outputs are appended to, not cleared, so callers pass empty lists.
void StudyResultsSaver::changesSince(const QList<dicom::reading::Measurement>& before,
                                     const QList<dicom::reading::Measurement>& now,
                                     QList<dicom::reading::Measurement>* changed, QStringList* withdrawn)
{
    // Holds pointers into before, which must stay untouched until the function returns.
    QHash<QString, const dicom::reading::Measurement*> old;
    for (const dicom::reading::Measurement& m : before)
        if (!m.trackingUid.isEmpty())
            old.insert(m.trackingUid, &m);
    for (const dicom::reading::Measurement& m : now) {
        // take() removes each match, so whatever is left in old after the loop is gone from now. A
        // measurement without a UID cannot be matched and always counts as changed.
        const dicom::reading::Measurement* was = old.take(m.trackingUid);
        if (m.trackingUid.isEmpty() || !was || !sameMeasurement(*was, m))
            changed->append(m);
    }
    for (auto it = old.constBegin(); it != old.constEnd(); ++it)
        withdrawn->append(it.key());
}

// Needs m_session to be set beforehand. Without a session the window still switches to shared
// mode, but nothing is connected.
void StudyResultsSaver::shareWithStudy(std::function<void()> restore, std::function<void()> follow)
{
    setShared({});
    // A reader's run of edits in the viewer makes one look at the study.
    auto* later = new QTimer(this);
    // Each signal restarts the timer: changes at 0, 100 and 200 ms lead to a single follow at
    // about 450 ms.
    later->setSingleShot(true);
    later->setInterval(250);
    connect(later, &QTimer::timeout, this, std::move(follow));
    if (!m_session)
        return;
    connect(m_session, &ReadingSession::loadFinished, this, std::move(restore));
    connect(m_session, &ReadingSession::panelMeasurementsChanged, later, qOverload<>(&QTimer::start));
    connect(m_session, &ReadingSession::saved, later, qOverload<>(&QTimer::start));
}

// The empty answer while the session loads or saves means "not now", not "nothing changed". After
// a save, the saved signal starts the timer of shareWithStudy(), which looks again.
StudyResultsSaver::Followed StudyResultsSaver::followStudy(
    const std::function<std::optional<dicom::reading::Measurement>(const dicom::reading::Measurement&)>& inSpace) const
{
    Followed out;
    if (!m_session || !m_session->loaded() || m_session->saving() || m_given.isEmpty())
        return out;
    QHash<QString, dicom::reading::Measurement> now;
    for (const ReadingSession::ListedMeasurement& listed : m_session->allMeasurements())
        if (!listed.measurement.trackingUid.isEmpty())
            now.insert(listed.measurement.trackingUid, listed.measurement);
    // Only what differs from what the window was given changed elsewhere; the window's own
    // unsaved edits of other measurements stay.
    for (const dicom::reading::Measurement& given : m_given) {
        const auto found = now.constFind(given.trackingUid);
        if (found == now.constEnd()) {
            out.stale.insert(given.trackingUid);
            continue;
        }
        // Compared in the window's own space, since the given measurements are kept there. One
        // that the window cannot show is reported neither as stale nor as fresh.
        const std::optional<dicom::reading::Measurement> shown = inSpace(*found);
        if (shown && !sameMeasurement(given, *shown)) {
            out.stale.insert(given.trackingUid);
            out.fresh << *shown;
        }
    }
    return out;
}

// The baseline has to follow the redrawing. If the old version stayed in m_given, the next
// comparison would take the other window's edit for one made here and offer to save it.
void StudyResultsSaver::takeFollowed(const QSet<QString>& stale, const QList<dicom::reading::Measurement>& redrawn)
{
    m_given.erase(std::remove_if(m_given.begin(), m_given.end(),
                                 [&](const dicom::reading::Measurement& m) { return stale.contains(m.trackingUid); }),
                  m_given.end());
    m_given += redrawn;
    m_button->setEnabled(hasChanges());
}

// Unshared results can be saved whenever there are any, even right after a save; only shared ones
// are compared with a baseline.
bool StudyResultsSaver::hasChanges() const
{
    if (!m_shared)
        return !m_results.isEmpty();
    QList<dicom::reading::Measurement> changed;
    QStringList withdrawn;
    changesSince(m_given, m_results, &changed, &withdrawn);
    return !changed.isEmpty() || !withdrawn.isEmpty();
}

// The baseline becomes what was handed over, not the current m_results, so an edit made while the
// save ran still counts as a change. After an error the baseline stays, and the next attempt sends
// the same differences again.
void StudyResultsSaver::afterSave(const QString& error, const QList<dicom::reading::Measurement>& handed)
{
    if (error.isEmpty() && m_shared)
        m_given = handed;
    m_button->setEnabled(hasChanges());
    showMessage(error.isEmpty() ? QStringLiteral("Результат сохранён в исследование")
                                : QStringLiteral("Результат не сохранён: %1").arg(error));
}

void StudyResultsSaver::save()
{
    if (!m_session || !hasChanges())
        return;
    // Runs before anything is copied, because the window may replace the source and the results
    // from here.
    if (m_prepare) {
        const QString refusal = m_prepare();
        if (!refusal.isEmpty()) {
            showMessage(QStringLiteral("Результат не сохранён: %1").arg(refusal));
            return;
        }
    }
    // The save ends later, and the window may be closed by then; the guarded pointer turns the
    // late answer into a no-op.
    QPointer<StudyResultsSaver> self = this;
    const QList<dicom::reading::Measurement> handed = m_results;
    const auto done = [self, handed](const QString& error) {
        if (self)
            self->afterSave(error, handed);
    };
    bool started = false;
    if (m_shared) {
        // Worked out anew, since the preparation step may have changed the results after the check
        // at the top.
        QList<dicom::reading::Measurement> changed;
        QStringList withdrawn;
        changesSince(m_given, m_results, &changed, &withdrawn);
        started = m_session->putMeasurements(m_source, changed, withdrawn, done);
    } else {
        started = m_session->putAnalysisResults(m_source, m_kind, m_results, done);
    }
    // The session did not take the job. A running save is named first, then unfinished reading;
    // the source image is blamed only when neither applies.
    if (!started) {
        showMessage(m_session->saving()    ? QStringLiteral("Идёт сохранение измерений — повторите через несколько секунд")
                    : !m_session->loaded() ? QStringLiteral("Измерения исследования ещё читаются — повторите через несколько секунд")
                                           : QStringLiteral("Серия не из этого исследования: результат сохранить нельзя"));
        return;
    }
    m_button->setEnabled(false);
    showMessage(QStringLiteral("Сохранение результата в исследование…"));
}
