#include "viewer/StudyResultsSaver.h"

#include "viewer/ReadingSession.h"
#include "viewer/ViewerWindow.h"

#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>

StudyResultsSaver::StudyResultsSaver(QWidget* window, const QString& kind)
    : QObject(window), m_window(window), m_kind(kind)
{
    m_button = new QPushButton(QStringLiteral("Сохранить в исследование"), window);
    m_button->setToolTip(QStringLiteral("Записать результат в исследование как отчёт об измерениях (DICOM SR) "
                                        "вместе с измерениями и отметками врача"));
    m_button->setEnabled(false);
    connect(m_button, &QPushButton::clicked, this, &StudyResultsSaver::save);
    if (!qobject_cast<QMainWindow*>(window)) {
        m_status = new QLabel(window);
        m_status->setWordWrap(true);
        m_status->hide();
    }
    findSession();
    window->installEventFilter(this);
}

ReadingSession* StudyResultsSaver::sessionOf(const QWidget* window)
{
    QWidget* parent = window->parentWidget();
    if (!parent)
        return nullptr;
    if (auto* own = parent->findChild<ReadingSession*>(QString(), Qt::FindDirectChildrenOnly))
        return own;
    // The viewer keeps its session apart from its children (its study's windows share one).
    if (auto* viewer = qobject_cast<ViewerWindow*>(parent))
        return viewer->readingSession();
    return nullptr;
}

void StudyResultsSaver::findSession()
{
    m_session = sessionOf(m_window);
    m_button->setVisible(m_session != nullptr);
}

void StudyResultsSaver::setSession(ReadingSession* session)
{
    m_sessionSet = true;
    m_session = session;
    m_button->setVisible(session != nullptr);
}

bool StudyResultsSaver::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Show && !m_session && !m_sessionSet)
        findSession();
    return QObject::eventFilter(watched, event);
}

ReadingSession* StudyResultsSaver::session() const { return m_session.data(); }

void StudyResultsSaver::setResults(const db::InstanceRow& source, const QList<dicom::reading::Measurement>& results)
{
    m_source = source;
    m_results = results;
    m_button->setEnabled(!m_results.isEmpty());
}

void StudyResultsSaver::clearResults() { setResults({}, {}); }

void StudyResultsSaver::showMessage(const QString& text)
{
    if (auto* main = qobject_cast<QMainWindow*>(m_window)) {
        main->statusBar()->showMessage(text);
        return;
    }
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
}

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
