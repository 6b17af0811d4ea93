#include "analysis/StudyResultsSaver.h"

#include "viewer/ReadingSession.h"

#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>

StudyResultsSaver::StudyResultsSaver(QMainWindow* window, const QString& kind)
    : QObject(window), m_window(window), m_kind(kind)
{
    m_button = new QPushButton(QStringLiteral("Сохранить в исследование"), window);
    m_button->setToolTip(QStringLiteral("Записать результат в исследование как отчёт об измерениях (DICOM SR) "
                                        "вместе с измерениями и отметками врача"));
    m_button->setEnabled(false);
    connect(m_button, &QPushButton::clicked, this, &StudyResultsSaver::save);
    QWidget* parent = window->parentWidget();
    setSession(parent ? parent->findChild<ReadingSession*>(QString(), Qt::FindDirectChildrenOnly) : nullptr);
}

void StudyResultsSaver::setSession(ReadingSession* session)
{
    m_session = session;
    m_button->setVisible(session != nullptr);
}

ReadingSession* StudyResultsSaver::session() const { return m_session.data(); }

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
    QPointer<QMainWindow> window = m_window;
    QPointer<QPushButton> button = m_button;
    const bool started = m_session->putAnalysisResults(m_source, m_kind, m_results, [window, button](const QString& error) {
        if (button)
            button->setEnabled(true);
        if (window)
            window->statusBar()->showMessage(error.isEmpty()
                                                 ? QStringLiteral("Результат сохранён в исследование")
                                                 : QStringLiteral("Результат не сохранён: %1").arg(error));
    });
    if (!started) {
        m_window->statusBar()->showMessage(
            m_session->saving()    ? QStringLiteral("Идёт сохранение измерений — повторите через несколько секунд")
            : !m_session->loaded() ? QStringLiteral("Измерения исследования ещё читаются — повторите через несколько секунд")
                                   : QStringLiteral("Серия не из этого исследования: результат сохранить нельзя"));
        return;
    }
    m_button->setEnabled(false);
    m_window->statusBar()->showMessage(QStringLiteral("Сохранение результата в исследование…"));
}
