// «Рассчитать» of the HU table by phases: the ROIs of the base series, their values in every
// checked phase, and the table, report and copy text built from them.

#include "analysis/ContrastPhases.h"
#include "analysis/PhaseHuTableWindow.h"
#include "render/RawPixelSampler.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QTableWidget>
#include <QTextBrowser>

namespace {

// Shown without a nested event loop; the run goes on (or has already stopped) behind it.
void inform(QWidget* parent, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Таблица HU"), text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

bool isPhaseRoi(const ImageViewportWidget::ExportableMeasurement& m)
{
    return m.tag == QStringLiteral("phase_roi") && m.points.size() >= 2
           && (m.mode == MeasurePolygon || m.mode == MeasureSmoothContour || m.mode == MeasureEllipseArea);
}

QList<QPoint> roiPixels(const ImageViewportWidget::ExportableMeasurement& m, int width, int height)
{
    return analysis::roiPixels(int(m.mode), m.points, width, height);
}

void PhaseHuTableWindow::recomputeTable()
{
    QList<PhaseColumn> columns;
    for (int row = 0; row < m_phaseTable->rowCount() && row < m_entries.size(); ++row) {
        const PhaseEntry& entry = m_entries[row];
        const QTableWidgetItem* check = m_phaseTable->item(row, 0);
        if (!check || check->checkState() != Qt::Checked || (!entry.isBase && !entry.volume))
            continue;
        const auto* box = qobject_cast<QComboBox*>(m_phaseTable->cellWidget(row, 2));
        columns.append({row, box ? box->currentData().toInt() : int(analysis::Other),
                        entry.isBase ? m_title : entry.label});
    }

    QList<PhaseRoi> rois;
    for (int i = 0; i < m_panel->measurementController()->count(); ++i) {
        int slice = -1;
        const auto m = m_panel->measurementController()->exportable(i, &slice);
        if (m && isPhaseRoi(*m) && slice >= 0 && slice < m_instances.size())
            rois.append({slice, *m});
    }
    if (rois.isEmpty()) {
        inform(this, QStringLiteral("Поставьте хотя бы один ROI («Ставить ROI»)."));
        return;
    }
    if (columns.size() < 2)
        inform(this, QStringLiteral("Загрузите хотя бы одну фазу кроме базовой (флажок + «Загрузить фазы»)."));

    const int k = int(columns.size());
    QStringList headers{QStringLiteral("ROI")};
    for (const PhaseColumn& c : columns)
        headers << QStringLiteral("%1\n%2").arg(analysis::contrastPhaseName(c.phase), c.label);
    headers << QStringLiteral("Прирост\nарт.") << QStringLiteral("Прирост\nпорт.") << QStringLiteral("Абс.\nвымывание")
            << QStringLiteral("Отн.\nвымывание");
    m_resultsTable->clear();
    m_resultsTable->setColumnCount(1 + k + 4);
    m_resultsTable->setHorizontalHeaderLabels(headers);
    m_resultsTable->setRowCount(int(rois.size()));

    QString html;
    QString plain = QStringLiteral("Таблица HU по фазам (%1)\n").arg(m_title);
    render::RawPixelSampler sampler;
    for (int r = 0; r < rois.size(); ++r) {
        const PhaseRoi& roi = rois[r];
        const db::InstanceRow& base = m_instances[roi.sliceIndex];
        QList<QPoint> pixels;
        const bool baseRead = sampler.load(base.filePath, base.frameIndex) && sampler.loaded;
        if (baseRead)
            pixels = roiPixels(roi.measurement, sampler.width, sampler.height);
        const QString rowLabel = QStringLiteral("ROI %1 (срез %2)").arg(r + 1).arg(roi.sliceIndex + 1);
        m_resultsTable->setItem(r, 0, new QTableWidgetItem(rowLabel));
        plain += QStringLiteral("\n%1:\n").arg(rowLabel);

        QList<analysis::PhaseSamples> samples;
        for (const PhaseColumn& c : columns) {
            analysis::PhaseSamples s;
            s.phase = c.phase;
            const PhaseEntry& entry = m_entries[c.row];
            if (entry.isBase) {
                s.values.reserve(size_t(pixels.size()));
                for (const QPoint& p : pixels)
                    s.values.push_back(sampler.valueAt(p.x(), p.y()));
            } else if (entry.volume) {
                s.values = analysis::carriedValues(*entry.volume, base, pixels);
            }
            samples.append(std::move(s));
        }
        const analysis::PhaseHuRow row = analysis::phaseHuRow(int(pixels.size()), samples);
        for (int c = 0; c < k; ++c) {
            m_resultsTable->setItem(r, c + 1, new QTableWidgetItem(row.cells.value(c)));
            plain += QStringLiteral("  %1 (%2): %3 HU\n")
                         .arg(analysis::contrastPhaseName(columns[c].phase), columns[c].label, row.cells.value(c));
        }
        for (int d = 0; d < 4; ++d)
            m_resultsTable->setItem(r, k + 1 + d, new QTableWidgetItem(row.derived.value(d)));
        // Labels come from the files' descriptions: escaped before they enter the HTML.
        html += QStringLiteral("<p><b>%1</b>: %2</p>")
                    .arg(rowLabel.toHtmlEscaped(),
                         row.notes.isEmpty() ? QStringLiteral("недостаточно фаз для производных показателей")
                                             : row.notes.join(QStringLiteral("; ")).toHtmlEscaped());
        if (!row.notes.isEmpty())
            plain += QStringLiteral("  %1\n").arg(row.notes.join(QStringLiteral("; ")));
    }
    m_resultsTable->resizeColumnsToContents();
    m_resultsTable->resizeRowsToContents();
    html += QStringLiteral(
        "<p style='color:#999'>* — часть ROI вне объёма этой фазы (другой охват по длине). ROI переносится по координатам "
        "в теле без учёта дыхания и смещения пациента — проверяйте совпадение анатомии шторкой; большой SD в одной из фаз "
        "обычно означает промах ROI.</p><p style='color:#999'>Абсолютное вымывание = (портальная − отсроченная) / "
        "(портальная − нативная); относительное = (портальная − отсроченная) / портальная. При приросте в портальную "
        "фазу меньше 10 HU вымывание не рассчитывается.</p>");
    m_report->setHtml(html);
    m_copyText = plain;
    m_status->setText(QStringLiteral("ROI: %1, фаз в расчёте: %2").arg(rois.size()).arg(k));
}
