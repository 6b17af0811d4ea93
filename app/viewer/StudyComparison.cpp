/*
 * Finds a place in the panel grid for a series of a second study, gathers what is needed to show
 * that series, and lets the reader choose the study. The menu of the same patient's studies and
 * the study browser's picker both end in ctx->compareWithStudy() with a study UID. The functions
 * in the namespace keep no state between calls: the placement works on numbers alone, while the
 * series lookup reads the archive and checks the disk.
 */
#include "viewer/StudyComparison.h"

#include "db/Database.h"
#include "db/SeriesRow.h"
#include "viewer/LaunchActions.h"
#include "viewer/LaunchContext.h"

#include <QAction>
#include <QCursor>
#include <QDate>
#include <QFileInfo>
#include <QMenu>

#include <algorithm>

namespace studycomparison {

namespace {

// Panel numbers count along the full grid side, not along the visible columns. With a side of 3,
// panel 3 is row 1, column 0, so a 1 x 2 grid does not contain it.
bool inside(int panel, int rows, int columns)
{
    return panel / viewerpanels::kGridSide < rows && panel % viewerpanels::kGridSide < columns;
}

// Scans in rising panel order, so the top row fills from the left first. -1 tells place() to grow
// the grid.
int firstEmptyInside(int rows, int columns, const std::array<bool, viewerpanels::kCount>& holdsSeries)
{
    for (int i = 0; i < viewerpanels::kCount; ++i)
        if (inside(i, rows, columns) && !holdsSeries[size_t(i)])
            return i;
    return -1;
}

} // namespace

// Example: a 1 x 2 grid with panels 0 and 1 taken has more columns than rows, so it grows to 2 x
// 2, and the first empty panel inside is 3. Each pass without a hit adds one row or column, so the
// loop ends at the full grid at the latest.
Placement place(int rows, int columns, const std::array<bool, viewerpanels::kCount>& holdsSeries)
{
    Placement p;
    constexpr int side = viewerpanels::kGridSide;
    p.rows = std::clamp(rows, 1, side);
    p.columns = std::clamp(columns, 1, side);
    // After the clamp only 1 x 1 gets here; a comparison needs two panels side by side.
    if (p.rows * p.columns < 2) {
        p.rows = 1;
        p.columns = 2;
    }
    for (;;) {
        p.panel = firstEmptyInside(p.rows, p.columns, holdsSeries);
        if (p.panel >= 0)
            return p;
        if (p.rows == side && p.columns == side)
            break;
        // Grow the shorter side first, so the grid stays as square as the screen allows.
        if (p.columns < side && (p.columns <= p.rows || p.rows == side))
            ++p.columns;
        else
            ++p.rows;
    }
    // Reached only when the full grid has no empty panel; the caller then replaces the series in
    // the last one.
    p.panel = viewerpanels::kCount - 1;
    return p;
}

// Callers must look at error first: when the files are missing, series and rows are already filled
// in. A null archive gives the same message as a study without series.
ComparedSeries firstSeries(db::Database* archive, const QString& uid)
{
    ComparedSeries c;
    const QList<db::SeriesRow> series = archive ? archive->seriesForStudy(uid) : QList<db::SeriesRow>();
    if (series.isEmpty()) {
        c.error = QStringLiteral("В выбранном исследовании не найдено ни одной серии.");
        return c;
    }
    // The first series with images: a report or a note listed first has nothing to compare.
    c.series = series.first();
    // An empty objectKind marks a series of images. If no series has one, the first listed series
    // stays chosen.
    for (const db::SeriesRow& row : series) {
        if (row.objectKind.isEmpty()) {
            c.series = row;
            break;
        }
    }
    // The archive cannot be null here, because a null one gave an empty series list and returned
    // above.
    c.rows = archive->instancesForSeries(c.series.seriesInstanceUid);
    // Files moved or deleted behind the archive's back: say so instead of opening an empty panel.
    bool anyFile = false;
    // One file on disk is enough, and the search stops there. A series without rows ends in the
    // same error.
    for (const db::InstanceRow& row : std::as_const(c.rows))
        if ((anyFile = QFileInfo::exists(row.filePath)))
            break;
    if (!anyFile) {
        c.error = QStringLiteral("Файлы выбранного исследования не найдены на диске.");
        return c;
    }
    // If the archive no longer lists the study, the header texts stay at their defaults and the
    // result still carries no error.
    for (const db::StudyRow& s : archive->allStudies()) {
        if (s.studyInstanceUid != uid)
            continue;
        c.header.patientName = s.patientName;
        c.header.patientId = s.patientId;
        c.header.birthDate = s.birthDate;
        c.header.sex = s.sex;
        c.header.studyDescription = s.studyDescription;
        c.header.studyDate = s.studyDate;
        c.header.studyTime = s.studyTime;
        break;
    }
    // Copied only once the header is complete; the series texts then go into the copy, so header
    // keeps to the study alone.
    c.overlay = c.header;
    c.overlay.seriesDescription = c.series.seriesDescription;
    c.overlay.seriesNumber = c.series.seriesNumber;
    c.overlay.modality = c.series.modality;
    c.overlay.laterality = c.series.laterality;
    c.overlay.bodyPartExamined = c.series.bodyPartExamined;
    c.overlay.seriesInstanceUid = c.series.seriesInstanceUid;
    return c;
}

// "20240307" is shown as "07.03.2024", while "2024" does not parse and is shown unchanged.
QString menuEntryText(const db::StudyRow& study)
{
    const QDate date = QDate::fromString(study.studyDate, QStringLiteral("yyyyMMdd"));
    const QString shownDate = date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : study.studyDate;
    const QString description =
        study.studyDescription.isEmpty() ? QStringLiteral("(без описания)") : study.studyDescription;
    return QStringLiteral("%1 · %2").arg(shownDate, description);
}

} // namespace studycomparison

// Without a patient ID there is nothing to match studies by, so the archive is not asked and the
// manual picker opens at once.
void ViewerLaunchers::compareWithOtherStudy()
{
    const QString patientId = ctx->patientId();
    db::Database* archive = ctx->archive();
    const QList<db::StudyRow> studies = !patientId.isEmpty() && archive
                                            ? archive->studiesForPatient(patientId, ctx->studyUid())
                                            : QList<db::StudyRow>();
    if (studies.isEmpty()) {
        runStudyPicker();
        return;
    }
    QMenu menu(ctx->window());
    menu.setToolTipsVisible(true);
    for (const db::StudyRow& study : studies) {
        const QString uid = study.studyInstanceUid;
        menu.addAction(studycomparison::menuEntryText(study), this, [this, uid] { ctx->compareWithStudy(uid); });
    }
    menu.addSeparator();
    QAction* manual = menu.addAction(QStringLiteral("Выбрать вручную…"), this, &ViewerLaunchers::runStudyPicker);
    manual->setToolTip(QStringLiteral("Если найденное по ID пациента — не то, или нужно сравнить с чем-то другим"));
    // Blocks until the menu closes, which is why the menu and its actions can live on the stack.
    menu.exec(QCursor::pos());
}

void ViewerLaunchers::runStudyPicker()
{
    if (!services.browser)
        return; // the picker belongs to the study browser
    // An empty answer means that no study was chosen, and the viewer stays as it is.
    const QString chosen = services.browser->pickStudy(ctx->window(), ctx->archive(), ctx->studyUid());
    if (!chosen.isEmpty())
        ctx->compareWithStudy(chosen);
}
