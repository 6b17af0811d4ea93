#pragma once
// Message boxes for texts that come from outside: a host's or PACS peer's error, a file's patient
// name or description, a page's origin. Qt would guess such a text to be rich text when it looks
// like markup and then show live links and load images; these boxes show it as typed.
// The static functions mirror QMessageBox's (and, like them, wait for the answer).

#include <QMessageBox>
#include <QString>

namespace plaintext {

// A box like the QMessageBox constructor makes, with its text shown as plain text.
QMessageBox* messageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                        QMessageBox::StandardButtons buttons = QMessageBox::NoButton, QWidget* parent = nullptr);
// Makes an existing box show its text and informative text as plain text.
void makePlain(QMessageBox* box);
// Sets the informative text of a box, shown as plain text.
void setInformativeText(QMessageBox* box, const QString& text);

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// The same box with an OK button, opened without waiting (no nested event loop: for completion
// handlers and timers); it deletes itself when closed.
QMessageBox* notify(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text);

} // namespace plaintext
