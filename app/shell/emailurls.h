#pragma once
// The addresses that open a new message in the desktop's mail program or a web-mail service,
// with subject and body filled in. The patient's name goes into none of them: these addresses
// end up in browser histories and on the services' servers.

#include <QList>
#include <QString>
#include <QUrl>

namespace emailurls {

struct Target {
    QString menuText;
    QUrl url;
};

QString subject();
// The body names the folder that holds the ZIP (native separators), not the patient-named file.
QString body(const QString& zipFolder);
// The five targets in menu order.
QList<Target> targets(const QString& subject, const QString& body);

} // namespace emailurls
