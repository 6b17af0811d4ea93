#include "mpr/MprStudySaver.h"

#include "viewer/ReadingSession.h"
#include "viewer/ViewerWindow.h"

#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>

MprStudySaver::MprStudySaver(QMainWindow* window, const QString& kind) : QObject(window), m_window(window), m_kind(kind)
{
    m_button = new QPushButton(QStringLiteral("Сохранить в исследование"), window);
    m_button->setToolTip(QStringLiteral("Записать измерения плоскостей в исследование как отчёт об измерениях "
                                        "(DICOM SR) вместе с измерениями и отметками врача"));
    m_button->setEnabled(false);
    connect(m_button, &QPushButton::clicked, this, &MprStudySaver::save);
    // The viewer keeps its session apart from its children and names it when asked.
    QWidget* parent = window->parentWidget();
    ReadingSession* session = nullptr;
    if (auto* viewer = qobject_cast<ViewerWindow*>(parent))
        session = viewer->readingSession();
    if (!session && parent)
        session = parent->findChild<ReadingSession*>(QString(), Qt::FindDirectChildrenOnly);
    setSession(session);
}

void MprStudySaver::setSession(ReadingSession* session)
{
    m_session = session;
    m_button->setVisible(session != nullptr);
}

ReadingSession* MprStudySaver::session() const { return m_session.data(); }

void MprStudySaver::setResults(const db::InstanceRow& source, const QList<dicom::reading::Measurement>& results)
{
    m_source = source;
    m_results = results;
    m_button->setEnabled(!m_results.isEmpty());
}

void MprStudySaver::save()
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
                                                 ? QStringLiteral("Измерения сохранены в исследование")
                                                 : QStringLiteral("Измерения не сохранены: %1").arg(error));
    });
    if (!started) {
        m_window->statusBar()->showMessage(
            m_session->saving()    ? QStringLiteral("Идёт сохранение измерений — повторите через несколько секунд")
            : !m_session->loaded() ? QStringLiteral("Измерения исследования ещё читаются — повторите через несколько секунд")
                                   : QStringLiteral("Серия не из этого исследования: измерения сохранить нельзя"));
        return;
    }
    m_button->setEnabled(false);
    m_window->statusBar()->showMessage(QStringLiteral("Сохранение измерений в исследование…"));
}
