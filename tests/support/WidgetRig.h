#pragma once

class QFileDialog;
// Widget test rig: private user folders per test process, answering modal dialogs and popups from
// a timer, and checking pictures by sampling pixels of a grabbed widget.

#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>
#include <functional>

class QWidget;

namespace testsupport {

// Points HOME and the XDG folders at a private temporary folder, switches QStandardPaths to test
// mode and names the settings store as the program does. Call before the application object and
// before any QSettings; later calls return the same folder.
QString isolateUserFolders();

// The file of the settings store the program's code uses now: the program's own (in the private
// folders above), unless the test made a store or context of its own.
QString settingsFilePath();

// Empties that store, so that each case starts from a first run.
void clearSettings();

// Runs `answer` on the first modal dialog (or popup) that shows within `timeoutMs`; call it just
// before the code that opens the dialog and blocks in exec().
void whenModal(std::function<void(QWidget*)> answer, int timeoutMs = 5000);
void whenPopup(std::function<void(QWidget*)> answer, int timeoutMs = 5000);

// Closes modal dialogs that open later, in order: handy for nested message boxes.
void acceptNextModal(int timeoutMs = 5000);
// Puts path into a file dialog's name field. QFileDialog::selectFile leaves the field alone once
// it has the focus, which a busy machine gives it before the answer comes: such a dialog then
// returned its proposed name instead.
void chooseFile(QFileDialog* dialog, const QString& path);

// Types text of any script into a widget as key events carrying that text (QTest::keyClicks
// knows only ASCII).
void typeText(QWidget* widget, const QString& text);

// The widget drawn now, at one image pixel per widget pixel.
QImage grabImage(QWidget* widget);

struct PixelExpectation {
    QPoint at;
    QColor colour;
};

// True when every point of `image` holds its colour within `tolerance` per channel; otherwise
// false, with the first mismatch in *why.
bool pixelsMatch(const QImage& image, const QList<PixelExpectation>& expected, int tolerance = 2,
                 QString* why = nullptr);
bool colourNear(const QColor& a, const QColor& b, int tolerance = 2);

} // namespace testsupport
