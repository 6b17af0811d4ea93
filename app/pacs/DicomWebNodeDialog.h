#pragma once

#include "pacs/ServerEntry.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// One DICOMweb node of the PACS configuration: its name, address, authentication, certificate
// and time limits. The password or token typed here is handed back (typedSecret) for the
// settings dialog to store privately on its Save; the field never shows a stored one.
class DicomWebNodeDialog : public QDialog {
    Q_OBJECT
public:
    // node: the node to edit, or a new one (kind DicomWeb). secretStored: a password or token is
    // on record for it already (kept unless one is typed).
    DicomWebNodeDialog(const pacs::ServerEntry& node, bool secretStored, QWidget* parent = nullptr);

    // The node as accepted: trimmed, the fingerprint as lower-case hex, a secret key made when
    // the node authenticates and had none.
    pacs::ServerEntry node() const { return m_node; }
    // What was typed into the password or token field; empty: the stored one stays.
    QString typedSecret() const { return m_typedSecret; }

    // Empty when the text is an http or https URL with a host and without credentials in it;
    // otherwise what is wrong, for the user.
    static QString baseUrlProblem(const QString& text);
    // The fingerprint as 64 lower-case hex digits (colons and spaces dropped); empty when the text
    // is not one. *ok is false only for a text that is neither empty nor a fingerprint.
    static QString normalisedFingerprint(const QString& text, bool* ok);

private:
    void setupUi(bool secretStored);
    void onAuthChanged();
    void onAccepted();
    QString problem();

    pacs::ServerEntry m_node;
    QString m_typedSecret;
    bool m_secretStored = false;

    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_urlEdit = nullptr;
    QLineEdit* m_qidoEdit = nullptr;
    QLineEdit* m_wadoEdit = nullptr;
    QLineEdit* m_stowEdit = nullptr;
    QComboBox* m_authBox = nullptr;
    QLineEdit* m_userEdit = nullptr;
    QLabel* m_secretLabel = nullptr;
    QLineEdit* m_secretEdit = nullptr;
    QLineEdit* m_pinEdit = nullptr;
    QSpinBox* m_connectBox = nullptr;
    QSpinBox* m_stallBox = nullptr;
};
