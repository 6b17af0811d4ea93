#pragma once
// Rows of the TLS settings the PACS dialogs share: a file path with its «Обзор…» button, and the
// check of a chosen private key with the password typed for it.

#include <QString>

class QFormLayout;
class QLineEdit;
class QWidget;

namespace tlsfields {

// Adds "label [path][Обзор…]" to form; the line edit holds the path.
QLineEdit* addFileRow(QFormLayout* form, const QString& label, QWidget* parent);
// Adds a password row whose text is never saved.
QLineEdit* addPasswordRow(QFormLayout* form, QWidget* parent);

// Empty when key (with typedPassword, or a password the session knows) can be used; a typed
// password is then remembered for the session. Otherwise the reason.
QString acceptKey(const QString& key, const QString& typedPassword);

} // namespace tlsfields
