#pragma once
// The user's yes before a web page's open request changes anything. The bridge cannot tell a
// browser's Origin from one any local process writes, so a request without the key opens nothing
// until the user, who can see which page asks for which study, agrees.

#include "pacs/OpenStudyRequest.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QMessageBox;

namespace shell {

class PageOpenConfirmation : public QObject {
    Q_OBJECT
public:
    explicit PageOpenConfirmation(QObject* parent = nullptr);
    ~PageOpenConfirmation() override;

    // Shows the question without waiting for it. While one is open a further request is dropped
    // (the bridge answers those 409 through isPending).
    void ask(const QString& origin, const pacs::OpenStudyRequest& request);
    bool isPending() const { return !m_box.isNull(); }

    static QString questionText(const QString& origin, const pacs::OpenStudyRequest& request);

signals:
    // The user agreed: the request as the page sent it.
    void confirmed(const QString& studyInstanceUID, const QString& serverHost, int serverPort,
                   const QString& serverAeTitle, const QString& serverName);

private:
    QPointer<QMessageBox> m_box;
};

} // namespace shell
