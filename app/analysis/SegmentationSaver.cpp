#include "analysis/SegmentationSaver.h"
#include "viewer/StudyResultsSaver.h"

#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>

SegmentationSaver::SegmentationSaver(QWidget* window, const QString& seriesDescription)
    : QObject(window), m_window(window), m_description(seriesDescription)
{
    m_button = new QPushButton(QStringLiteral("Сохранить сегментацию"), window);
    m_button->setToolTip(QStringLiteral("Записать найденные области в исследование новой серией — "
                                        "сегментацией DICOM (SEG)"));
    m_button->setEnabled(false);
    connect(m_button, &QPushButton::clicked, this, &SegmentationSaver::save);
    if (!qobject_cast<QMainWindow*>(window)) {
        m_status = new QLabel(window);
        m_status->setWordWrap(true);
        m_status->hide();
    }
    findSession();
    window->installEventFilter(this);
}

void SegmentationSaver::findSession()
{
    m_session = StudyResultsSaver::sessionOf(m_window);
    m_button->setVisible(m_session != nullptr);
}

void SegmentationSaver::setSession(ReadingSession* session)
{
    m_sessionSet = true;
    m_session = session;
    m_button->setVisible(session != nullptr);
}

bool SegmentationSaver::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Show && !m_session && !m_sessionSet)
        findSession();
    return QObject::eventFilter(watched, event);
}

ReadingSession* SegmentationSaver::session() const { return m_session.data(); }

void SegmentationSaver::setSegmentation(const db::InstanceRow& source, ReadingSession::SegmentationBuild build)
{
    m_source = source;
    m_build = std::move(build);
    m_button->setEnabled(bool(m_build) && !(m_session && m_session->savingSegmentation()));
}

void SegmentationSaver::clearSegmentation() { setSegmentation({}, {}); }

void SegmentationSaver::showMessage(const QString& text)
{
    if (auto* main = qobject_cast<QMainWindow*>(m_window)) {
        main->statusBar()->showMessage(text);
        return;
    }
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
}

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
