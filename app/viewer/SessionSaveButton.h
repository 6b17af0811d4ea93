#pragma once
// The save button an analysis or MPR window puts into the study through the reading session of the
// viewer that opened it: found on construction or at the window's first show, shown only when
// there is one, with its messages in the window's status bar (a main window) or in statusLabel()
// (a dialog places it).

#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;
class ReadingSession;

class SessionSaveButton : public QObject {
    Q_OBJECT
public:
    QPushButton* button() const { return m_button; }
    QLabel* statusLabel() const { return m_status; }
    // The session of the viewer that is the window's parent (its child, or the one a viewer window
    // keeps); tests set one.
    void setSession(ReadingSession* session);
    ReadingSession* session() const;
    // The reading session of the viewer that is the window's parent; none outside a viewer.
    static ReadingSession* sessionOf(const QWidget* window);
    virtual void save() = 0;

protected:
    SessionSaveButton(QWidget* window, const QString& text, const QString& toolTip);
    void showMessage(const QString& text);
    // A window made before its viewer's session finds it when shown.
    bool eventFilter(QObject* watched, QEvent* event) override;

    QWidget* m_window;
    QPointer<ReadingSession> m_session;
    QPushButton* m_button = nullptr;

private:
    void findSession();

    QLabel* m_status = nullptr;
    bool m_sessionSet = false;
};
