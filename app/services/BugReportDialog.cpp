/*
 * Builds a problem report from what the user types and passes it on in one of three ways: upload,
 * mail client or clipboard. The constructor lays out the form and wires the buttons; each path
 * takes its text from buildReportText, so the contact, version, system and date lines are made in
 * one place. Upload and mail first ask descriptionMissing, and log lines are added for the upload
 * alone. Apart from cancelling, the dialog closes only after a successful upload or once the mail
 * client has been opened; otherwise it stays open with the typed text intact.
 */
#include "BugReportDialog.h"

#include "crashreport.h"
#include "vendorsite.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"

#include "db/SettingsStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {
const QString kTitle = QStringLiteral("Сообщить об ошибке");
const QString kEmailKey = QStringLiteral("crashReports/email");
} // namespace

BugReportDialog::BugReportDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(kTitle);
    windowsize::resizeWithinScreen(this, 520, 420);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("Опишите, что произошло — что вы делали, что ожидали увидеть и что увидели "
                       "вместо этого. Чем подробнее, тем быстрее удастся разобраться (например: "
                       "какое исследование, какой инструмент/окно, повторяется ли при повторной "
                       "попытке)."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_description = new QPlainTextEdit(this);
    m_description->setPlaceholderText(QStringLiteral("Описание проблемы…"));
    layout->addWidget(m_description, 1);

    auto* form = new QFormLayout;
    m_email = new QLineEdit(this);
    m_email->setPlaceholderText(QStringLiteral("необязательно — если нужен ответ"));
    // Prefilled with the address kept by the last successful upload; sendToDeveloper writes it
    // back under the same key.
    m_email->setText(db::SettingsStore::current().value(kEmailKey).toString());
    form->addRow(QStringLiteral("Ваш e-mail:"), m_email);
    layout->addLayout(form);

    m_attachLog = new QCheckBox(QStringLiteral("Приложить последние строки журнала программы"), this);
    m_attachLog->setChecked(true);
    m_attachLog->setToolTip(QStringLiteral("Технические сообщения программы за последние минуты — "
                                          "помогают понять, что произошло. Пути к файлам из них "
                                          "удаляются."));
    layout->addWidget(m_attachLog);

    auto* note = new QLabel(
        QStringLiteral("К отчёту автоматически добавляется версия программы, ОС и дата — без "
                       "каких-либо данных пациентов или файлов исследований (те никуда не "
                       "отправляются). Отправка — на сайт %1, разработчику.")
            .arg(vendorsite::siteHost()),
        this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #999;"));
    layout->addWidget(note);

    auto* row = new QHBoxLayout;
    auto* copy = new QPushButton(QStringLiteral("Скопировать в буфер обмена"), this);
    copy->setToolTip(QStringLiteral("Если на этом компьютере не настроен почтовый клиент — "
                                    "скопируйте отчёт сюда и вставьте в письмо/чат вручную."));
    row->addWidget(copy);
    row->addStretch();
    // The send button has the accept role, but accepted leads to sendToDeveloper and not to
    // accept(), so the dialog stays open until the upload has answered. The mail button has the
    // action role, which emits neither accepted nor rejected, and therefore needs its own clicked
    // connection.
    auto* box = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_sendButton = box->addButton(QStringLiteral("Отправить разработчику"), QDialogButtonBox::AcceptRole);
    auto* mail = box->addButton(QStringLiteral("Отправить по почте…"), QDialogButtonBox::ActionRole);
    // Enter in the e-mail line sends the report; in the description it only starts a new line.
    m_sendButton->setDefault(true);
    row->addWidget(box);
    layout->addLayout(row);

    connect(copy, &QPushButton::clicked, this, &BugReportDialog::copyToClipboard);
    connect(box, &QDialogButtonBox::accepted, this, &BugReportDialog::sendToDeveloper);
    connect(mail, &QPushButton::clicked, this, &BugReportDialog::sendByMail);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Puts the trimmed description first, then a separator and one line for each fact. The contact
// line is left out when the address is blank. The date is read at the call, so two calls for the
// same description can differ in the minute.
QString BugReportDialog::buildReportText() const
{
    QString text = m_description->toPlainText().trimmed() + QStringLiteral("\n\n---\n");
    const QString email = m_email->text().trimmed();
    if (!email.isEmpty())
        text += QStringLiteral("Контакт: %1\n").arg(email);
    text += QStringLiteral("Версия Kavrilon-dcm: %1\n").arg(QLatin1String(crashreport::kAppVersion));
    text += QStringLiteral("ОС: %1\n").arg(QSysInfo::prettyProductName());
    text += QStringLiteral("Дата: %1\n")
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    return text;
}

// The subject carries the version and the body is the same text that the clipboard gets. The
// address may be empty here, so sendByMail checks it before it uses the result.
QUrl BugReportDialog::buildMailUrl() const
{
    QUrl url(QStringLiteral("mailto:%1").arg(vendorsite::developerEmail()));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"),
                       QStringLiteral("Kavrilon-dcm %1 — сообщение об ошибке")
                           .arg(QLatin1String(crashreport::kAppVersion)));
    query.addQueryItem(QStringLiteral("body"), buildReportText());
    url.setQuery(query);
    return url;
}

// Guards the two sending paths and shows the warning itself, so a caller only has to return on
// true. A description of nothing but spaces or line breaks counts as missing.
bool BugReportDialog::descriptionMissing()
{
    if (!m_description->toPlainText().trimmed().isEmpty())
        return false;
    QMessageBox::warning(this, kTitle,
                         QStringLiteral("Опишите проблему — пустой отчёт не поможет разобраться, что "
                                        "случилось."));
    return true;
}

// Works without a description too: the copied text then holds just the separator and the lines
// below it.
void BugReportDialog::copyToClipboard()
{
    QGuiApplication::clipboard()->setText(buildReportText());
    QMessageBox::information(this, kTitle, QStringLiteral("Текст отчёта скопирован в буфер обмена."));
}

void BugReportDialog::sendToDeveloper()
{
    if (descriptionMissing())
        return;
    QString text = buildReportText();
    // Only the log part passes through scrubPersonalData, and it does so before it joins the text;
    // the description keeps the user's wording. The lines are added here and not in
    // buildReportText, which keeps them out of the mail and the clipboard.
    if (m_attachLog->isChecked())
        text += QStringLiteral("\nПоследние строки журнала:\n")
                + crashreport::scrubPersonalData(crashreport::logTailText(60));
    const QString email = m_email->text().trimmed();
    // Disabled on its own as well as through the dialog. Qt does not enable an explicitly disabled
    // child along with its parent, so the answer has to enable both again.
    m_sendButton->setEnabled(false);
    // The dialog waits for the answer without taking clicks; it stays responsive.
    setEnabled(false);
    setCursor(Qt::WaitCursor);
    // The address goes along as a separate argument besides its contact line in the text. The
    // callback holds a copy of it, taken before the upload starts.
    crashreport::uploadReport(QStringLiteral("bug"), text, QString(), email, this,
                              [this, email](bool sent, const QString& error) {
                                  // The dialog is made usable again before the outcome is looked
                                  // at, so that success and failure both leave the waiting state
                                  // and the message boxes open over an enabled parent.
                                  unsetCursor();
                                  setEnabled(true);
                                  m_sendButton->setEnabled(true);
                                  if (sent) {
                                      // Stored only after a successful upload. A blank address is
                                      // stored too, so clearing the field also clears what the
                                      // next dialog is prefilled with.
                                      db::SettingsStore::current().setValue(kEmailKey, email);
                                      QMessageBox::information(this, kTitle,
                                                               QStringLiteral("Сообщение отправлено. Спасибо!"));
                                      accept();
                                      return;
                                  }
                                  // After a failure the dialog stays open with its text, so the
                                  // user can try again or take one of the other two ways named in
                                  // the message.
                                  plaintext::warning(this, kTitle,
                                                     QStringLiteral("Не удалось отправить: %1\n\nПопробуйте \"Отправить по "
                                                                    "почте…\" или скопируйте текст в буфер обмена.")
                                                         .arg(error));
                              });
}

void BugReportDialog::sendByMail()
{
    if (descriptionMissing())
        return;
    const QString address = vendorsite::developerEmail();
    // The address is tested first, so without one no mail client is opened. True from openUrl
    // means that the system accepted the link, not that a message was sent; the dialog closes on
    // that.
    if (!address.isEmpty() && QDesktopServices::openUrl(buildMailUrl())) {
        accept();
        return;
    }
    // Without an address the message names the settings key that is not set, in place of a
    // destination.
    const QString shown = address.isEmpty()
                              ? QStringLiteral("адрес разработчика (он не настроен: параметр %1)")
                                    .arg(QLatin1String(vendorsite::kEmailKey))
                              : address;
    QMessageBox::warning(this, kTitle,
                         QStringLiteral("Не удалось открыть почтовый клиент. Используйте кнопку "
                                        "\"Скопировать в буфер обмена\" и отправьте текст вручную "
                                        "на %1.")
                             .arg(shown));
}
