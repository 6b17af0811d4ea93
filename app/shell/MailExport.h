#pragma once
// Sending a study by e-mail: the portable ZIP is packed on a pool thread, then a menu opens a new
// message in the mail program or a web-mail service, and the ZIP's folder is shown for attaching.

#include <QObject>
#include <QString>

class PortableExports;
class QWidget;

class MailExport : public QObject {
    Q_OBJECT
public:
    // The study's files and the program copy come from `exports`; `window` parents the dialogs.
    MailExport(PortableExports* exports, QWidget* window);

    // Asks for the folder, then returns once the packing has started.
    void sendStudyByEmail(const QString& studyUid);
    // Opens the menu of mail services and returns at once (the packing's completion opens it);
    // the ZIP's folder is shown once the menu has closed, whatever was chosen.
    void showEmailSendMenu(const QString& zipPath, const QString& patientName);

private:
    PortableExports* m_exports = nullptr;
    QWidget* m_window = nullptr;
};
