// The remote browser's saved servers: connection codes stored under a name, picked from a combo
// to fill the fields. The list is in the settings, each token and access key in the private secret
// store.
#include "remote/RemoteBrowserDialog.h"

#include "remote/remotebrowsing.h"
#include "remote/remotesecrets.h"
#include "widgets/plaintext.h"

#include "db/settingsarrays.h"

#include "db/SettingsStore.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSpinBox>

namespace {
const QString kArray = QStringLiteral("remoteServers");
const QString kLastName = QStringLiteral("remoteBrowserConnection/lastServerName");

// Names are the user's own texts (any characters, case matters): the secret's file is named by
// their digest.
QString nameDigest(const QString& serverName)
{
    // Thirty-two hex digits are the first 16 bytes of the digest, so a name of any length or
    // alphabet gives a short ASCII name. Changing the hash or the cut would leave the secrets
    // already stored unreachable.
    return QString::fromLatin1(QCryptographicHash::hash(serverName.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}
QString tokenSecretName(const QString& serverName)
{
    return QStringLiteral("remote-server-") + nameDigest(serverName);
}
QString accessKeySecretName(const QString& serverName)
{
    // The two prefixes keep a server's secrets apart. They cannot collide, since a hex digest
    // never starts with "key-".
    return QStringLiteral("remote-server-key-") + nameDigest(serverName);
}
} // namespace

// Joins each settings record with its two secrets, looked up by name, and keeps the stored order.
// Reading can also write: one plain token found anywhere makes the whole list be stored again.
QList<RemoteBrowserDialog::SavedServer> RemoteBrowserDialog::loadSavedServers()
{
    QList<SavedServer> out;
    bool plainTokenFound = false;
    const auto s = db::SettingsStore::current().open();
    const int n = db::settingsarrays::beginReadArray(*s, kArray, db::settingsarrays::kMaxRemoteServers);
    for (int i = 0; i < n; ++i) {
        s->setArrayIndex(i);
        SavedServer e;
        e.name = s->value(QStringLiteral("name")).toString();
        // The name is the key to the secrets and to the combo, so a nameless record is unusable.
        // It also disappears from the settings at the next store, which writes only what was
        // loaded.
        if (e.name.isEmpty())
            continue;
        e.host = s->value(QStringLiteral("host")).toString();
        e.port = s->value(QStringLiteral("port"), 8443).toInt();
        e.certFingerprint = s->value(QStringLiteral("certFingerprint")).toString();
        e.hostId = s->value(QStringLiteral("hostId")).toString();
        const QString plain = s->value(QStringLiteral("token")).toString();
        plainTokenFound = plainTokenFound || !plain.isEmpty();
        const QString stored = remotesecrets::read(tokenSecretName(e.name));
        // The private store wins; the plain token counts only while no private one can be read.
        e.token = stored.isEmpty() ? plain : stored;
        e.accessKey = remotesecrets::read(accessKeySecretName(e.name));
        out.append(e);
    }
    s->endArray();
    // Tokens an older version left in the plain list move to the private store.
    if (plainTokenFound)
        storeSavedServers(out);
    return out;
}

// Replaces the whole list, so callers load it, change it and pass all of it back: a name left out
// loses its secrets as well as its record.
void RemoteBrowserDialog::storeSavedServers(const QList<SavedServer>& servers)
{
    const auto s = db::SettingsStore::current().open();
    QSet<QString> before;
    const int n = db::settingsarrays::beginReadArray(*s, kArray, db::settingsarrays::kMaxRemoteServers);
    for (int i = 0; i < n; ++i) {
        s->setArrayIndex(i);
        // The old names have to be collected before the array is removed below; afterwards nothing
        // would tell which secrets belong to dropped servers.
        before.insert(s->value(QStringLiteral("name")).toString());
    }
    s->endArray();
    // Writing over the old array would leave stray keys behind: after going from five servers to
    // three, the records of the last two would remain, and so would any plain "token" key, which
    // is not written below.
    s->remove(kArray);
    s->beginWriteArray(kArray, int(servers.size()));
    QSet<QString> kept;
    for (int i = 0; i < servers.size(); ++i) {
        const SavedServer& e = servers.at(i);
        s->setArrayIndex(i);
        s->setValue(QStringLiteral("name"), e.name);
        s->setValue(QStringLiteral("host"), e.host);
        s->setValue(QStringLiteral("port"), e.port);
        s->setValue(QStringLiteral("certFingerprint"), e.certFingerprint);
        s->setValue(QStringLiteral("hostId"), e.hostId);
        // A failed write is only logged, so the remaining servers are still stored.
        if (!remotesecrets::write(tokenSecretName(e.name), e.token))
            qWarning("RemoteBrowserDialog: the token of a saved server could not be stored privately");
        if (!remotesecrets::write(accessKeySecretName(e.name), e.accessKey))
            qWarning("RemoteBrowserDialog: the access key of a saved server could not be stored privately");
        kept.insert(e.name);
    }
    s->endArray();
    // A forgotten server's token goes with it.
    for (const QString& name : std::as_const(before)) {
        // With A and B before and B and C now, only A's two secrets are removed; B's were
        // rewritten in the loop above.
        if (!name.isEmpty() && !kept.contains(name)) {
            remotesecrets::remove(tokenSecretName(name));
            remotesecrets::remove(accessKeySecretName(name));
        }
    }
}

// Rebuilds the combo from the stored list and selects the given name, or the last used one when
// the name is empty. A name that is not in the list selects the prompt.
void RemoteBrowserDialog::populateSavedServerCombo(const QString& name)
{
    // Clearing, filling and selecting all change the current index. Blocked, those changes cannot
    // reach onSavedServerChanged and overwrite what is typed in the fields.
    const QSignalBlocker block(savedCombo);
    savedCombo->clear();
    // The prompt takes index 0, so servers start at 1 and the other methods treat an index of 0 or
    // less as no server chosen.
    savedCombo->addItem(QStringLiteral("— выберите сохранённый сервер —"));
    for (const SavedServer& e : loadSavedServers())
        savedCombo->addItem(e.name);
    const QString wanted = name.isEmpty() ? db::SettingsStore::current().value(kLastName).toString() : name;
    int index = 0;
    for (int i = 1; !wanted.isEmpty() && i < savedCombo->count(); ++i) {
        if (savedCombo->itemText(i) == wanted) {
            index = i;
            break;
        }
    }
    savedCombo->setCurrentIndex(index);
    // The blocker also holds back the signal for this selection, so the button is set here
    // directly.
    deleteServerButton->setEnabled(index != 0);
}

// Loads the list afresh and finds the entry by the combo's text, so index and list position need
// not agree. Going back to the prompt leaves the fields as they are.
void RemoteBrowserDialog::onSavedServerChanged(int index)
{
    deleteServerButton->setEnabled(index != 0);
    if (index <= 0)
        return;
    const QString name = savedCombo->itemText(index);
    for (const SavedServer& e : loadSavedServers()) {
        if (e.name != name)
            continue;
        hostEdit->setText(e.host);
        portSpin->setValue(e.port);
        tokenEdit->setText(e.token);
        accessKeyEdit->setText(e.accessKey);
        fingerprintEdit->setText(e.certFingerprint);
        nodeIdEdit->setText(e.hostId);
        db::SettingsStore::current().setValue(kLastName, name);
        return;
    }
}

void RemoteBrowserDialog::onSaveServerClicked()
{
    const QString host = hostEdit->text().trimmed();
    const QString token = tokenEdit->text().trimmed();
    const QString accessKey = accessKeyEdit->text().trimmed();
    const QString fingerprint = fingerprintEdit->text().trimmed();
    // The access key and the host id are not required here; the key is judged by accessKeyProblem
    // below.
    if (host.isEmpty() || token.isEmpty() || fingerprint.isEmpty()) {
        QMessageBox::information(this, windowTitle(),
                                 QStringLiteral("Заполните адрес, токен и отпечаток сертификата перед сохранением."),
                                 QMessageBox::Ok);
        return;
    }
    // A code that could never connect is not kept.
    const QString keyProblem = remotebrowsing::accessKeyProblem(accessKey);
    if (!keyProblem.isEmpty()) {
        warn(keyProblem);
        return;
    }
    // With a server selected its own name is proposed, so accepting it unchanged updates that
    // entry; a different name adds or replaces another and leaves the selected one alone.
    const QString proposed = savedCombo->currentIndex() > 0 ? savedCombo->currentText() : QString();
    bool ok = false;
    const QString answer = QInputDialog::getText(this, QStringLiteral("Сохранить сервер"),
                                                 QStringLiteral("Название сервера (например, название клиники):"),
                                                 QLineEdit::Normal, proposed, &ok);
    if (!ok || answer.trimmed().isEmpty())
        return;
    SavedServer entry;
    entry.name = answer.trimmed();
    entry.host = host;
    entry.port = portSpin->value();
    entry.token = token;
    entry.accessKey = accessKey;
    entry.certFingerprint = fingerprint;
    entry.hostId = nodeIdEdit->text().trimmed();
    // Loaded only after the name dialog has closed, so the change is applied to the list as it is
    // stored at that moment.
    QList<SavedServer> list = loadSavedServers();
    bool replaced = false;
    for (SavedServer& e : list) {
        // An entry of the same name is replaced in place and keeps its position. The comparison is
        // exact: "Clinic" and "clinic" are two servers.
        if (e.name == entry.name) {
            e = entry;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        list.append(entry);
    storeSavedServers(list);
    db::SettingsStore::current().setValue(kLastName, entry.name);
    populateSavedServerCombo(entry.name);
}

void RemoteBrowserDialog::onDeleteServerClicked()
{
    if (savedCombo->currentIndex() <= 0)
        return;
    const QString name = savedCombo->currentText();
    if (plaintext::question(this, windowTitle(), QStringLiteral("Удалить сохранённый сервер «%1»?").arg(name),
                            QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    QList<SavedServer> list = loadSavedServers();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const SavedServer& e) { return e.name == name; }),
               list.end());
    // Storing the shortened list is also what removes the server's token and access key.
    storeSavedServers(list);
    // Cleared before the combo is rebuilt with an empty name, which would otherwise look this name
    // up; the prompt ends up selected and the fields keep their text.
    db::SettingsStore::current().remove(kLastName);
    populateSavedServerCombo(QString());
}
