#include "viewer/ViewerMessages.h"

#include "widgets/plaintext.h"

namespace viewermessages {

QMessageBox* open(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox* box = plaintext::messageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

} // namespace viewermessages
