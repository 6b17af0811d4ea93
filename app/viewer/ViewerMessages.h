#pragma once
// Message boxes the viewer shows from completion handlers and pointer gestures: opened with
// open() and deleted when closed, so that no nested event loop runs inside a build's completion
// or a panel's mouse handler (the caller returns at once; the box stays modal to its window).

#include <QMessageBox>
#include <QString>

class QWidget;

namespace viewermessages {

// text is shown as typed (it may carry an error text from a file or a library).
QMessageBox* open(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

inline QMessageBox* warning(QWidget* parent, const QString& title, const QString& text)
{
    return open(parent, QMessageBox::Warning, title, text);
}

inline QMessageBox* information(QWidget* parent, const QString& title, const QString& text)
{
    return open(parent, QMessageBox::Information, title, text);
}

} // namespace viewermessages
