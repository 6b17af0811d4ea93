// The review of pending crash reports at the next start.

#include "crashreport.h"
#include "vendorsite.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"

#include "db/SettingsStore.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace crashreport {

// Lets the user look through the reports of earlier crashes, edit them, and copy, save or send
// them. The pending list is read once and gathered into a single text, which from then on lives in
// the report field, so each button works on what the user has left there. Copying and saving join
// report and comment through composeReportText(), while sending hands them to uploadReport()
// separately. Sending is asynchronous: the dialog stays open until the answer arrives and closes
// itself only on success. With nothing pending, no window appears.
void showPendingReportsDialog(QWidget* parent)
{
    const QStringList pending = pendingReports();
    if (pending.isEmpty())
        return;
    const QString text = collectPendingText(pending);

    // Lives on the stack and owns its widgets, so the pointers the lambdas below copy stay valid
    // as long as the dialog does.
    QDialog dialog(parent);
    const QString title = QStringLiteral("Программа завершилась с ошибкой");
    dialog.setWindowTitle(title);
    windowsize::resizeWithinScreen(&dialog, 720, 620);
    auto* layout = new QVBoxLayout(&dialog);

    // Begins the sentence below: one report gives "В прошлый раз", three give "Несколько раз (3)".
    const QString when = pending.size() == 1
                             ? QStringLiteral("В прошлый раз")
                             : QStringLiteral("Несколько раз (%1)").arg(pending.size());
    auto* intro = new QLabel(
        QStringLiteral("%1 программа завершилась аварийно. Ниже — технический отчёт: где произошла "
                       "ошибка и последние действия программы. Данных пациентов и файлов "
                       "исследований в нём нет, пути к файлам заменены на «‹путь›». Текст можно "
                       "просмотреть и исправить перед отправкой.")
            .arg(when),
        &dialog);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* reportEdit = new QPlainTextEdit(&dialog);
    reportEdit->setObjectName(QStringLiteral("reportEdit"));
    QFont mono(QStringLiteral("Consolas"), 9);
    // Where the named family is not installed, the hint makes Qt look for another fixed-width
    // font.
    mono.setStyleHint(QFont::Monospace);
    reportEdit->setFont(mono);
    // Keeps each stack frame and log line on one row; long ones scroll sideways.
    reportEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    reportEdit->setPlainText(text);
    layout->addWidget(reportEdit, 1);

    auto* form = new QFormLayout;
    auto* commentEdit = new QPlainTextEdit(&dialog);
    commentEdit->setObjectName(QStringLiteral("commentEdit"));
    commentEdit->setFixedHeight(70);
    commentEdit->setPlaceholderText(
        QStringLiteral("Что вы делали перед аварией? (необязательно, но очень помогает)"));
    form->addRow(QStringLiteral("Комментарий:"), commentEdit);
    auto* emailEdit = new QLineEdit(&dialog);
    emailEdit->setObjectName(QStringLiteral("emailEdit"));
    emailEdit->setPlaceholderText(QStringLiteral("необязательно — если нужен ответ"));
    emailEdit->setText(db::SettingsStore::current().value(QStringLiteral("crashReports/email")).toString());
    form->addRow(QStringLiteral("Ваш e-mail:"), emailEdit);
    layout->addLayout(form);

    auto* row = new QHBoxLayout;
    auto* copyButton = new QPushButton(QStringLiteral("Скопировать"), &dialog);
    auto* saveButton = new QPushButton(QStringLiteral("Сохранить в файл…"), &dialog);
    auto* folderButton = new QPushButton(QStringLiteral("Открыть папку журнала"), &dialog);
    row->addWidget(copyButton);
    row->addWidget(saveButton);
    row->addWidget(folderButton);
    row->addStretch();
    auto* box = new QDialogButtonBox(&dialog);
    auto* sendButton = box->addButton(QStringLiteral("Отправить разработчику"),
                                      QDialogButtonBox::AcceptRole);
    box->addButton(QStringLiteral("Не отправлять"), QDialogButtonBox::RejectRole);
    // Enter in the e-mail field therefore sends; in the two multi-line fields it starts a new
    // line.
    sendButton->setDefault(true);
    row->addWidget(box);
    layout->addLayout(row);

    QObject::connect(copyButton, &QPushButton::clicked, &dialog, [=] {
        QGuiApplication::clipboard()->setText(composeReportText(reportEdit, commentEdit));
        copyButton->setText(QStringLiteral("Скопировано"));
    });
    QObject::connect(saveButton, &QPushButton::clicked, &dialog, [=, &dialog] {
        const QString path = QFileDialog::getSaveFileName(
            &dialog, QStringLiteral("Сохранить отчёт"),
            QDir::home().filePath(QStringLiteral("Kavrilon_crash_report.txt")),
            QStringLiteral("Текст (*.txt)"));
        // An empty path means the file dialog was cancelled.
        if (path.isEmpty())
            return;
        QString error;
        if (!saveTextFile(path, composeReportText(reportEdit, commentEdit), &error))
            plaintext::warning(&dialog, title,
                               QStringLiteral("Не удалось сохранить отчёт в файл %1: %2")
                                   .arg(QDir::toNativeSeparators(path), error));
    });
    QObject::connect(folderButton, &QPushButton::clicked, &dialog, [] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(crashFolderPath()));
    });
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Not connected to accept(): the dialog must outlast the click, so that a failed upload leaves
    // the edited text in place for another try.
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, [=, &dialog] {
        const QString email = emailEdit->text().trimmed();
        sendButton->setEnabled(false);
        sendButton->setText(QStringLiteral("Отправка…"));
        // The dialog waits for the answer without taking clicks; it stays responsive.
        dialog.setEnabled(false);
        dialog.setCursor(Qt::WaitCursor);
        // The dialog is also the upload's context: the callback holds a reference to it and must
        // not run once it is gone.
        uploadReport(QStringLiteral("crash"), reportEdit->toPlainText(), commentEdit->toPlainText().trimmed(), email,
                     &dialog, [=, &dialog](bool sent, const QString& error) {
                         // Undone for both outcomes before a message box opens, so after a failure
                         // the user can edit, copy, save or send again.
                         dialog.unsetCursor();
                         dialog.setEnabled(true);
                         sendButton->setEnabled(true);
                         sendButton->setText(QStringLiteral("Отправить разработчику"));
                         if (sent) {
                             // Stored only once the server has accepted the report, and used to
                             // fill the field next time. An emptied field replaces the earlier
                             // address too.
                             db::SettingsStore::current().setValue(QStringLiteral("crashReports/email"), email);
                             QMessageBox::information(&dialog, title, QStringLiteral("Отчёт отправлен. Спасибо!"));
                             dialog.accept();
                             return;
                         }
                         // Both values go into one arg() call; with chained calls, a "%2" inside
                         // the error text would be taken for a placeholder.
                         plaintext::warning(
                             &dialog, title,
                             QStringLiteral("Не удалось отправить отчёт: %1\n\nПроверьте подключение к интернету или "
                                            "скопируйте отчёт и отправьте его через форму на сайте %2.")
                                 .arg(error, vendorsite::siteHost()));
                     });
    });

    // Runs its own event loop, through which the upload's answer arrives.
    dialog.exec();
    // Reached however the dialog was closed, so declined reports are passed on as handled just
    // like sent ones.
    markReportsHandled(pending);
}

} // namespace crashreport
