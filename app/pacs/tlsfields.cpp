/*
 * Builds the file and password rows of the TLS forms and judges a chosen private key. The row
 * builders return the line edit, which the caller reads later; acceptKey takes the two texts and
 * relies on pacs::tlskeys for the file check and the session's passwords.
 */
#include "pacs/tlsfields.h"

#include "pacs/tlskeys.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace tlsfields {

QLineEdit* addFileRow(QFormLayout* form, const QString& label, QWidget* parent)
{
    auto* row = new QHBoxLayout;
    auto* edit = new QLineEdit(parent);
    // Room for a typical path, so a chosen file is read without scrolling the field.
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 48);
    auto* browse = new QPushButton(QStringLiteral("Обзор…"), parent);
    row->addWidget(edit, 1);
    row->addWidget(browse);
    form->addRow(label, row);
    // The lambda outlives this call, so it captures by value; with edit as context, the connection
    // ends when the field is destroyed.
    QObject::connect(browse, &QPushButton::clicked, edit, [edit, parent, label] {
        const QString path = QFileDialog::getOpenFileName(parent, label, edit->text(),
                                                          QStringLiteral("PEM (*.pem *.crt *.key);;Все файлы (*)"));
        // Cancelling the dialog gives an empty path, and the field keeps its text.
        if (!path.isEmpty())
            edit->setText(path);
    });
    return edit;
}

QLineEdit* addPasswordRow(QFormLayout* form, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 48);
    edit->setPlaceholderText(QStringLiteral("только для ключа с паролем; не сохраняется"));
    form->addRow(QStringLiteral("Пароль ключа:"), edit);
    return edit;
}

QString acceptKey(const QString& key, const QString& typedPassword)
{
    const QString problem = pacs::tlskeys::checkKeyFile(key);
    if (!problem.isEmpty())
        return problem;
    if (!pacs::tlskeys::isEncrypted(key))
        return QString();
    // Remembering comes before the hasPassword check, so a password typed just now counts. An
    // empty field leaves one remembered earlier in force.
    if (!typedPassword.isEmpty())
        pacs::tlskeys::rememberPassword(key, typedPassword.toUtf8());
    if (!pacs::tlskeys::hasPassword(key))
        return QStringLiteral("Закрытый ключ %1 защищён паролем: введите пароль").arg(key);
    return QString();
}

} // namespace tlsfields
