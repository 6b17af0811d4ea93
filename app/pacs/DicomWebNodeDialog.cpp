/*
 * Edits a private copy of one DICOMweb node. The constructor copies the node and fills the fields
 * from it; OK runs the checks in problem(), and the first complaint is shown in a red label while
 * the dialog stays open. When all checks pass, onAccepted writes the fields back into the copy and
 * closes, after which the caller reads the node and the typed secret separately. Cancel closes
 * without writing the fields back.
 */
#include "DicomWebNodeDialog.h"

#include "pacs/websecrets.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Returns the first complaint about a service path, or an empty string. An empty path passes,
// since it stands for the base URL. The caller trims first, so a space found here lies inside the
// path.
QString pathProblem(const QString& path, const QString& service)
{
    for (const QChar c : path) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return QStringLiteral("Путь %1 не должен содержать пробелов и управляющих символов.").arg(service);
    }
    // A path is appended to the base address; a whole address here would go to another server.
    if (path.contains(QLatin1String("://")) || path.contains(QLatin1Char('?')) || path.contains(QLatin1Char('#')))
        return QStringLiteral("Путь %1 — только путь (например, /qido), без адреса сервера и параметров.").arg(service);
    return QString();
}

} // namespace

DicomWebNodeDialog::DicomWebNodeDialog(const pacs::ServerEntry& node, bool secretStored, QWidget* parent)
    : QDialog(parent)
    , m_node(node)
    , m_secretStored(secretStored)
{
    // Set whatever kind the caller passed, so the accepted node is a DICOMweb one.
    m_node.kind = pacs::ServerEntry::DicomWeb;
    setWindowTitle(m_node.web.baseUrl.isEmpty() ? QStringLiteral("Новый DICOMweb-узел")
                                                : QStringLiteral("DICOMweb-узел"));
    setupUi(secretStored);
    // Wide enough for a whole URL and the hints in the empty fields.
    setMinimumWidth(620);
}

void DicomWebNodeDialog::setupUi(bool secretStored)
{
    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    outer->addLayout(form);

    m_nameEdit = new QLineEdit(m_node.description, this);
    m_nameEdit->setPlaceholderText(QStringLiteral("например, Облачный архив"));
    form->addRow(QStringLiteral("Название (описание):"), m_nameEdit);
    m_urlEdit = new QLineEdit(m_node.web.baseUrl, this);
    m_urlEdit->setPlaceholderText(QStringLiteral("https://pacs.example.org/dicom-web"));
    form->addRow(QStringLiteral("Базовый URL:"), m_urlEdit);

    auto* pathsHint = new QLabel(QStringLiteral("Пути служб — только если они расположены не по базовому URL:"), this);
    pathsHint->setWordWrap(true);
    form->addRow(pathsHint);
    const QString samePlace = QStringLiteral("пусто — по базовому URL");
    m_qidoEdit = new QLineEdit(m_node.web.qidoPath, this);
    m_wadoEdit = new QLineEdit(m_node.web.wadoPath, this);
    m_stowEdit = new QLineEdit(m_node.web.stowPath, this);
    for (QLineEdit* e : {m_qidoEdit, m_wadoEdit, m_stowEdit})
        e->setPlaceholderText(samePlace);
    form->addRow(QStringLiteral("Путь QIDO-RS (поиск):"), m_qidoEdit);
    form->addRow(QStringLiteral("Путь WADO-RS (скачивание):"), m_wadoEdit);
    form->addRow(QStringLiteral("Путь STOW-RS (отправка):"), m_stowEdit);

    m_authBox = new QComboBox(this);
    m_authBox->addItems({QStringLiteral("нет"), QStringLiteral("Basic (имя и пароль)"), QStringLiteral("Bearer-токен")});
    // The item index is itself the stored auth value and is compared with the pacs::WebNode
    // constants, so the order of the items must not change. Out-of-range stored values are
    // clamped: 7 selects the last item, -1 the first.
    m_authBox->setCurrentIndex(qBound(0, m_node.web.auth, 2));
    form->addRow(QStringLiteral("Аутентификация:"), m_authBox);
    m_userEdit = new QLineEdit(m_node.web.user, this);
    form->addRow(QStringLiteral("Имя пользователя:"), m_userEdit);
    m_secretEdit = new QLineEdit(this);
    m_secretEdit->setEchoMode(QLineEdit::Password);
    // A stored secret is never shown, not even its length.
    if (secretStored)
        m_secretEdit->setPlaceholderText(QStringLiteral("сохранён — введите новый, чтобы заменить"));
    m_secretLabel = new QLabel(QStringLiteral("Пароль:"), this);
    form->addRow(m_secretLabel, m_secretEdit);

    m_pinEdit = new QLineEdit(m_node.web.pinnedSha256, this);
    m_pinEdit->setPlaceholderText(QStringLiteral("пусто — проверка по системным сертификатам"));
    form->addRow(QStringLiteral("Отпечаток сертификата (SHA-256):"), m_pinEdit);

    m_connectBox = new QSpinBox(this);
    m_stallBox = new QSpinBox(this);
    for (QSpinBox* box : {m_connectBox, m_stallBox}) {
        // The range has to be set before the values: a spin box starts with a maximum of 99, so a
        // stored 300 would be cut to 99. A stored 0 shows as 1.
        box->setRange(1, 3600);
        box->setSuffix(QStringLiteral(" с"));
    }
    m_connectBox->setValue(m_node.web.connectTimeoutSeconds);
    m_stallBox->setValue(m_node.web.stallTimeoutSeconds);
    form->addRow(QStringLiteral("Ожидание соединения и ответа:"), m_connectBox);
    form->addRow(QStringLiteral("Ожидание данных при передаче:"), m_stallBox);

    auto* problemLabel = new QLabel(this);
    // onAccepted finds the label by this name, so the two strings must stay the same.
    problemLabel->setObjectName(QStringLiteral("problem"));
    problemLabel->setStyleSheet(QStringLiteral("color: #c83c3c;"));
    problemLabel->setWordWrap(true);
    // The messages quote what the user typed; as plain text, markup in it is shown literally
    // instead of being rendered.
    problemLabel->setTextFormat(Qt::PlainText);
    problemLabel->hide();
    outer->addWidget(problemLabel);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    outer->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &DicomWebNodeDialog::onAccepted);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_authBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &DicomWebNodeDialog::onAuthChanged);
    // The index was set before the signal was connected, so the fields are brought into line with
    // it once by hand.
    onAuthChanged();
}

// Fields are disabled but not cleared, so switching the method back and forth keeps what was
// typed; onAccepted drops what the final method does not use.
void DicomWebNodeDialog::onAuthChanged()
{
    const int auth = m_authBox->currentIndex();
    m_userEdit->setEnabled(auth == pacs::WebNode::Basic);
    m_secretEdit->setEnabled(auth != pacs::WebNode::None);
    m_secretLabel->setText(auth == pacs::WebNode::Bearer ? QStringLiteral("Токен:") : QStringLiteral("Пароль:"));
}

QString DicomWebNodeDialog::baseUrlProblem(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Укажите базовый URL узла (http:// или https://).");
    // Strict mode refuses malformed text instead of repairing it. An address without a scheme,
    // such as "pacs.example.org/dicom-web", parses but fails the scheme test below.
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("Базовый URL «%1» не подходит: нужен адрес вида https://сервер/путь (http или https).")
            .arg(trimmed);
    if (url.host().isEmpty())
        return QStringLiteral("В базовом URL «%1» нет имени или адреса сервера.").arg(trimmed);
    // The address is stored in the settings as it stands; credentials belong in the private file.
    if (!url.userInfo().isEmpty())
        return QStringLiteral("Не указывайте имя и пароль в URL — для них есть поля аутентификации.");
    if (url.hasQuery() || url.hasFragment())
        return QStringLiteral("Базовый URL не должен содержать параметров (?…) и якоря (#…).");
    return QString();
}

// SHA-256 has 32 bytes, hence 64 digits. The usual form "AB:CD:…" has 95 characters, 32 pairs and
// 31 colons, and is reduced to 64 here. Empty text is a valid answer, meaning that no certificate
// is pinned.
QString DicomWebNodeDialog::normalisedFingerprint(const QString& text, bool* ok)
{
    QString hex = text.trimmed().toLower();
    hex.remove(QLatin1Char(':')).remove(QLatin1Char(' '));
    *ok = true;
    if (hex.isEmpty())
        return QString();
    bool allHex = hex.size() == 64;
    for (const QChar c : hex)
        allHex = allHex && ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')));
    *ok = allHex;
    return allHex ? hex : QString();
}

// Checks run in the order of the fields and stop at the first failure, so the user sees one
// message at a time.
QString DicomWebNodeDialog::problem()
{
    const QString urlProblem = baseUrlProblem(m_urlEdit->text());
    if (!urlProblem.isEmpty())
        return urlProblem;
    const QList<QPair<QLineEdit*, QString>> paths{
        {m_qidoEdit, QStringLiteral("QIDO-RS")}, {m_wadoEdit, QStringLiteral("WADO-RS")}, {m_stowEdit, QStringLiteral("STOW-RS")}};
    for (const auto& [edit, service] : paths) {
        const QString why = pathProblem(edit->text().trimmed(), service);
        if (!why.isEmpty())
            return why;
    }
    const int auth = m_authBox->currentIndex();
    if (auth == pacs::WebNode::Basic && m_userEdit->text().trimmed().isEmpty())
        return QStringLiteral("Для Basic-аутентификации укажите имя пользователя.");
    // With a secret on record the empty field is accepted, because the form does not show the
    // stored one and cannot tell more than that it exists.
    if (auth != pacs::WebNode::None && m_secretEdit->text().isEmpty() && !m_secretStored)
        return auth == pacs::WebNode::Bearer ? QStringLiteral("Введите токен.") : QStringLiteral("Введите пароль.");
    bool pinOk = false;
    const QString pin = normalisedFingerprint(m_pinEdit->text(), &pinOk);
    if (!pinOk)
        return QStringLiteral("Отпечаток сертификата SHA-256 — это 64 шестнадцатеричные цифры (двоеточия допускаются).");
    // Plain http presents no certificate to compare, so a pin there would have no effect; refusing
    // it keeps the user from relying on it.
    if (!pin.isEmpty() && QUrl(m_urlEdit->text().trimmed()).scheme().toLower() != QLatin1String("https"))
        return QStringLiteral("Отпечаток сертификата проверяется только для адресов https://.");
    return QString();
}

// Nothing is written to m_node until every check has passed, so a refused OK leaves the node as it
// was.
void DicomWebNodeDialog::onAccepted()
{
    auto* problemLabel = findChild<QLabel*>(QStringLiteral("problem"));
    const QString why = problem();
    if (!why.isEmpty()) {
        problemLabel->setText(why);
        problemLabel->show();
        return;
    }
    problemLabel->hide();
    pacs::WebNode& web = m_node.web;
    m_node.description = m_nameEdit->text().trimmed();
    web.baseUrl = m_urlEdit->text().trimmed();
    web.qidoPath = m_qidoEdit->text().trimmed();
    web.wadoPath = m_wadoEdit->text().trimmed();
    web.stowPath = m_stowEdit->text().trimmed();
    web.auth = m_authBox->currentIndex();
    // A name left in the disabled field from an earlier choice of Basic is not saved with another
    // method.
    web.user = web.auth == pacs::WebNode::Basic ? m_userEdit->text().trimmed() : QString();
    bool pinOk = false;
    // pinOk needs no test here, because problem() has already accepted the same text.
    web.pinnedSha256 = normalisedFingerprint(m_pinEdit->text(), &pinOk);
    web.connectTimeoutSeconds = m_connectBox->value();
    web.stallTimeoutSeconds = m_stallBox->value();
    // Kept out of m_node, so the secret does not travel with the node's ordinary settings.
    m_typedSecret = web.auth == pacs::WebNode::None ? QString() : m_secretEdit->text();
    // An existing id is kept, so the node goes on pointing to the secret already stored for it.
    if (web.auth != pacs::WebNode::None && web.secretId.isEmpty())
        web.secretId = pacs::websecrets::newSecretId();
    accept();
}
