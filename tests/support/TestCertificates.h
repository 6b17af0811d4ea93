#pragma once
// Certificates for DICOM over TLS tests, made once per object with the openssl command line in a
// temporary folder: a CA with a server and a client certificate (both for 127.0.0.1), an expired
// server certificate of the same CA, a self-signed one, and a second CA with a server certificate
// of its own. Keys are PEM files readable by the owner alone; clientEncryptedKey is clientKey's
// twin under the password encryptedKeyPassword().

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class TestCertificates {
public:
    bool make(QString* error);

    static QByteArray encryptedKeyPassword() { return "s3cret-pass"; }

    QString caCert, caKey;
    QString serverCert, serverKey;
    QString clientCert, clientKey, clientEncryptedKey;
    QString expiredCert, expiredKey;
    QString selfSignedCert, selfSignedKey;
    QString otherCaCert, otherCaKey;
    QString otherServerCert, otherServerKey;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // One more server certificate of the CA, for commonName, with the given subjectAltName
    // (e.g. "DNS:otherhost.example", "IP:127.0.0.2"; empty: none): name.pem and name.key.
    bool issue(const QString& name, const QString& commonName, const QString& subjectAltName, QString* error);

private:
    bool openssl(const QStringList& args, QString* error);
    bool signedBy(const QString& name, const QString& ca, const QString& caKeyPath, int days, QString* error,
                  const QString& commonName = {}, const QString& subjectAltName = QStringLiteral("IP:127.0.0.1"));

    QTemporaryDir m_dir;
};

} // namespace testsupport
