#include "analysis/SegmentationSaver.h"

#include <QPushButton>

SegmentationSaver::SegmentationSaver(QWidget* window, const QString& seriesDescription)
    : SessionSaveButton(window, QStringLiteral("Сохранить сегментацию"),
                        QStringLiteral("Записать найденные области в исследование новой серией — "
                                       "сегментацией DICOM (SEG)")),
      m_description(seriesDescription)
{
}

void SegmentationSaver::setSegmentation(const db::InstanceRow& source, ReadingSession::SegmentationBuild build)
{
    m_source = source;
    m_build = std::move(build);
    m_button->setEnabled(bool(m_build) && !(m_session && m_session->savingSegmentation()));
}

void SegmentationSaver::clearSegmentation() { setSegmentation({}, {}); }

void SegmentationSaver::save()
{
    if (m_prepare)
        m_prepare();
    if (!m_session || !m_build)
        return;
    QPointer<SegmentationSaver> self = this;
    const bool started = m_session->saveSegmentation(m_source, m_build, m_description, [self](const QString& error) {
        if (!self)
            return;
        self->m_button->setEnabled(bool(self->m_build));
        self->showMessage(error.isEmpty() ? QStringLiteral("Сегментация сохранена в исследование")
                                          : QStringLiteral("Сегментация не сохранена: %1").arg(error));
        emit self->finished(error);
    });
    if (!started) {
        showMessage(m_session->savingSegmentation()
                        ? QStringLiteral("Идёт сохранение сегментации — повторите через несколько секунд")
                        : QStringLiteral("Серия не из этого исследования: сегментацию сохранить нельзя"));
        return;
    }
    m_button->setEnabled(false);
    showMessage(QStringLiteral("Сохранение сегментации в исследование…"));
}
