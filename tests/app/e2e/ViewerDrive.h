#pragma once
// Driving the built program's viewer as a user does: its study filed in the archive, the program
// started on it, buttons found on the screen by their pictures, keys typed, the clipboard read.

#include "ProgramRig.h"

#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QStringList>

namespace e2e {

// The first of these programs missing from PATH (empty: all there).
QString missingProgram(const QStringList& programs);

// Where screenshots go: $QW_E2E_SHOTS when set, else the run's own folder.
QString shotsFolder(const UserFolders& user);

// The centre of the place on the screen whose opaque icon pixels match best (null: no match).
QPoint findIcon(const QImage& screen, const QImage& icon);

// Runs `command` with $w the visible window of this exact title; false when there is none.
bool placeWindow(const VirtualDisplay& display, const QString& title, const QString& command);

// Files the given images into the user's archive, starts the program on the study in `lang` and
// waits for its viewer titled `viewerTitle`; false with the reason in *why.
bool openStudyInProgram(const VirtualDisplay& display, const UserFolders& user, ProgramRun& run,
                        const QStringList& files, const QString& studyUid, const QString& lang,
                        const QString& viewerTitle, QString* why);

// Raises the viewer, widens it so that the whole toolbar is laid out, slides it left until the
// toolbar's right end is on the screen, finds the button showing `icon` and clicks it.
bool clickViewerButton(const VirtualDisplay& display, const QString& viewerTitle, const QIcon& buttonIcon,
                       const QString& shot);

// Waits for the window, raises it, puts it at the screen's top left and clicks at (x, y) in it, so
// that it has the keyboard.
bool focusWindowAt(const VirtualDisplay& display, const QString& title, int x, int y);

// xdotool key presses, 60 ms apart.
void sendKeys(const VirtualDisplay& display, const QStringList& keys);
void typeText(const VirtualDisplay& display, const QString& text);

// What the X clipboard holds.
QByteArray clipboardText(const VirtualDisplay& display);

// A grey (channels within 6 of each other) of brightness low…high.
bool isGrey(QRgb c, int low, int high);

// The bounding box of the runs of at least `minRun` pixels of this grey: a body shown in a panel
// (long runs only, so that a grey line of the interface does not count).
QRect greyRegion(const QImage& screen, int low, int high, int minRun);

} // namespace e2e
