#pragma once
// The viewer's windows over the workstation's screens: the viewer on its own screen and, for a
// protocol stage of several screens, a companion viewer of the same study maximised on each
// further screen. The companions go when the viewer closes; one the reader closes comes back at
// the next stage. The set works as one: the viewer's toolbar and series list serve every window,
// and scrolling together spans them.

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QScreen;
class ViewerWindow;

class ScreenSpan : public QObject {
    Q_OBJECT

public:
    using Factory = std::function<ViewerWindow*()>;

    ScreenSpan(ViewerWindow* viewer, Factory makeCompanion);
    ~ScreenSpan() override;

    // The screens a layout may use: the viewer's own first, then the others left to right, top
    // to bottom. One at least while the viewer has a screen.
    QList<QScreen*> screens() const;
    // Windows 1 .. count - 1 exist, each maximised on its screen; companions beyond are closed.
    // count is bounded by the screens there are.
    void useWindows(int count);
    // 0 the viewer, 1.. its companions; null when not open.
    ViewerWindow* window(int index) const;
    int windowCount() const { return 1 + int(companions.size()); }
    void closeCompanions();

signals:
    // A companion was made (before it is shown), for its owner to wire it.
    void companionMade(ViewerWindow* companion, int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Wires a new companion into the set: the viewer's toolbar and series list serve it, and
    // scrolling together spans the windows.
    void joinSet(ViewerWindow* companion);

    ViewerWindow* viewer;
    bool viewerLeads = false;
    Factory make;
    QList<QPointer<ViewerWindow>> companions;
};
