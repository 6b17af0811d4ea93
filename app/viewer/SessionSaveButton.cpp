#include "viewer/SessionSaveButton.h"

#include "viewer/ReadingSession.h"
#include "viewer/ViewerWindow.h"

#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>

SessionSaveButton::SessionSaveButton(QWidget* window, const QString& text, const QString& toolTip)
    : QObject(window), m_window(window)
{
    m_button = new QPushButton(text, window);
    m_button->setToolTip(toolTip);
    m_button->setEnabled(false);
    connect(m_button, &QPushButton::clicked, this, [this] { save(); });
    if (!qobject_cast<QMainWindow*>(window)) {
        m_status = new QLabel(window);
        m_status->setWordWrap(true);
        m_status->hide();
    }
    findSession();
    window->installEventFilter(this);
}

ReadingSession* SessionSaveButton::sessionOf(const QWidget* window)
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

void SessionSaveButton::findSession()
{
    m_session = sessionOf(m_window);
    m_button->setVisible(m_session != nullptr);
}

void SessionSaveButton::setSession(ReadingSession* session)
{
    m_sessionSet = true;
    m_session = session;
    m_button->setVisible(session != nullptr);
}

bool SessionSaveButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Show && !m_session && !m_sessionSet)
        findSession();
    return QObject::eventFilter(watched, event);
}

void SessionSaveButton::showMessage(const QString& text)
{
    if (auto* main = qobject_cast<QMainWindow*>(m_window)) {
        main->statusBar()->showMessage(text);
        return;
    }
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
}

ReadingSession* SessionSaveButton::session() const { return m_session.data(); }
