#pragma once
// Driving the built program's viewer from outside, as a user would: a study filed into the
// user's archive and opened by its link, toolbar buttons found by their pictures and clicked.

#include "ProgramRig.h"

#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>

namespace e2e {

// Where the screen shows this icon: the centre of the first place, scanning rows from the top,
// whose opaque icon pixels match (null when nothing matches well).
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

} // namespace e2e
