#include "viewer/StudyResultsSaver.h"

#include "viewer/ReadingSession.h"

#include <QPushButton>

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
    m_button->setEnabled(!m_results.isEmpty());
}

void StudyResultsSaver::clearResults() { setResults({}, {}); }

void StudyResultsSaver::save()
{
    if (!m_session || m_results.isEmpty())
        return;
    if (m_prepare) {
        const QString refusal = m_prepare();
        if (!refusal.isEmpty()) {
            showMessage(QStringLiteral("Результат не сохранён: %1").arg(refusal));
            return;
        }
    }
    QPointer<StudyResultsSaver> self = this;
    const bool started = m_session->putAnalysisResults(m_source, m_kind, m_results, [self](const QString& error) {
        if (!self)
            return;
        self->m_button->setEnabled(true);
        self->showMessage(error.isEmpty() ? QStringLiteral("Результат сохранён в исследование")
                                          : QStringLiteral("Результат не сохранён: %1").arg(error));
    });
    if (!started) {
        showMessage(m_session->saving()    ? QStringLiteral("Идёт сохранение измерений — повторите через несколько секунд")
                    : !m_session->loaded() ? QStringLiteral("Измерения исследования ещё читаются — повторите через несколько секунд")
                                           : QStringLiteral("Серия не из этого исследования: результат сохранить нельзя"));
        return;
    }
    m_button->setEnabled(false);
    showMessage(QStringLiteral("Сохранение результата в исследование…"));
}
