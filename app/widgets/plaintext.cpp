/*
 * Creates message boxes and switches their labels to plain text before they are shown. The four
 * static-style functions differ only in the icon they hand to ask(), which runs a box on the stack
 * and waits; notify() builds on messageBox() instead and returns while its box is still open.
 */
#include "widgets/plaintext.h"

#include <QLabel>

namespace plaintext {

namespace {

QMessageBox::StandardButton ask(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    makePlain(&box);
    box.setDefaultButton(defaultButton);
    // A result of -1 is reported as Cancel even if the box has no such button, so callers should
    // treat Cancel as a possible answer.
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

} // namespace

// The box is not shown yet. Without a parent, the caller has to delete it.
QMessageBox* messageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                        QMessageBox::StandardButtons buttons, QWidget* parent)
{
    auto* box = new QMessageBox(icon, title, text, buttons, parent);
    makePlain(box);
    return box;
}

void makePlain(QMessageBox* box)
{
    box->setTextFormat(Qt::PlainText);
    // The informative label does not follow the box's text format.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

void setInformativeText(QMessageBox* box, const QString& text)
{
    // The text goes first because this call may create the label that makePlain() then has to
    // find.
    box->setInformativeText(text);
    makePlain(box);
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return ask(QMessageBox::Information, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return ask(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return ask(QMessageBox::Critical, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return ask(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

QMessageBox* notify(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox* box = messageBox(icon, title, text, QMessageBox::Ok, parent);
    // The box goes away once closed, so a caller must not keep the returned pointer beyond that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

} // namespace plaintext
