#include "TestCertificates.h"

#include "DicomPeers.h"

#include <QFile>

namespace testsupport {

bool TestCertificates::openssl(const QStringList& args, QString* error)
{
    QString output;
    if (runDcmtkTool(QStringLiteral("openssl"), args, &output, 60000))
        return true;
    if (error)
        *error = QStringLiteral("openssl %1 failed: %2").arg(args.join(QLatin1Char(' ')), output);
    return false;
}

// A key and a certificate for subjectAltName (127.0.0.1 unless told) signed by ca. Negative days:
// expired already.
bool TestCertificates::signedBy(const QString& name, const QString& ca, const QString& caKeyPath, int days,
                             QString* error, const QString& commonName, const QString& subjectAltName)
{
    const QString key = path(name + QStringLiteral(".key"));
    const QString csr = path(name + QStringLiteral(".csr"));
    const QString ext = path(name + QStringLiteral(".ext"));
    QFile e(ext);
    QByteArray extensions = "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n";
    if (!subjectAltName.isEmpty())
        extensions += "subjectAltName=" + subjectAltName.toUtf8() + '\n';
    if (!e.open(QIODevice::WriteOnly) || e.write(extensions) < 0)
        return false;
    e.close();
    return openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                    QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr, QStringLiteral("-subj"),
                    QStringLiteral("/CN=%1").arg(commonName.isEmpty() ? name : commonName)},
                   error)
           && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr, QStringLiteral("-CA"), ca,
                       QStringLiteral("-CAkey"), caKeyPath, QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                       path(name + QStringLiteral(".pem")), QStringLiteral("-days"), QString::number(days),
                       QStringLiteral("-extfile"), ext},
                      error);
}

bool TestCertificates::make(QString* error)
{
    if (!m_dir.isValid())
        return false;
    auto selfSigned = [&](const QString& name, const QString& extra) {
        return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                        QStringLiteral("-nodes"), QStringLiteral("-keyout"), path(name + QStringLiteral(".key")),
                        QStringLiteral("-out"), path(name + QStringLiteral(".pem")), QStringLiteral("-days"),
                        QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=%1").arg(name),
                        QStringLiteral("-addext"), extra},
                       error);
    };
    if (!selfSigned(QStringLiteral("ca"), QStringLiteral("basicConstraints=critical,CA:TRUE"))
        || !selfSigned(QStringLiteral("other-ca"), QStringLiteral("basicConstraints=critical,CA:TRUE"))
        || !selfSigned(QStringLiteral("self-signed"), QStringLiteral("subjectAltName=IP:127.0.0.1")))
        return false;
    const QString ca = path(QStringLiteral("ca.pem"));
    const QString caKeyPath = path(QStringLiteral("ca.key"));
    if (!signedBy(QStringLiteral("server"), ca, caKeyPath, 2, error) || !signedBy(QStringLiteral("client"), ca, caKeyPath, 2, error)
        || !signedBy(QStringLiteral("expired"), ca, caKeyPath, -1, error)
        || !signedBy(QStringLiteral("other-server"), path(QStringLiteral("other-ca.pem")), path(QStringLiteral("other-ca.key")),
                  2, error))
        return false;
    clientEncryptedKey = path(QStringLiteral("client-encrypted.key"));
    if (!openssl({QStringLiteral("pkey"), QStringLiteral("-in"), path(QStringLiteral("client.key")), QStringLiteral("-aes256"),
                  QStringLiteral("-passout"), QStringLiteral("pass:") + QString::fromLatin1(encryptedKeyPassword()),
                  QStringLiteral("-out"), clientEncryptedKey},
                 error))
        return false;
    QFile::setPermissions(clientEncryptedKey, QFile::ReadOwner | QFile::WriteOwner);
    auto pair = [this](const QString& name, QString* cert, QString* key) {
        *cert = path(name + QStringLiteral(".pem"));
        *key = path(name + QStringLiteral(".key"));
        QFile::setPermissions(*key, QFile::ReadOwner | QFile::WriteOwner);
    };
    pair(QStringLiteral("ca"), &caCert, &caKey);
    pair(QStringLiteral("server"), &serverCert, &serverKey);
    pair(QStringLiteral("client"), &clientCert, &clientKey);
    pair(QStringLiteral("expired"), &expiredCert, &expiredKey);
    pair(QStringLiteral("self-signed"), &selfSignedCert, &selfSignedKey);
    pair(QStringLiteral("other-ca"), &otherCaCert, &otherCaKey);
    pair(QStringLiteral("other-server"), &otherServerCert, &otherServerKey);
    return true;
}

bool TestCertificates::issue(const QString& name, const QString& commonName, const QString& subjectAltName,
                             QString* error)
{
    if (!signedBy(name, caCert, caKey, 2, error, commonName, subjectAltName))
        return false;
    QFile::setPermissions(path(name + QStringLiteral(".key")), QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

} // namespace testsupport
