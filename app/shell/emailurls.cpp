#include "shell/emailurls.h"

#include <QByteArray>
#include <QPair>

namespace emailurls {

namespace {

// The query built by hand: every value percent-encoded as UTF-8, line breaks as %0A, the keys in
// the order given.
QUrl makeUrl(const QString& scheme, const QString& host, const QString& path,
             const QList<QPair<QString, QString>>& items)
{
    QByteArray query;
    for (const auto& item : items) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(item.first) + '=' + QUrl::toPercentEncoding(item.second);
    }
    QByteArray text = scheme.toLatin1() + ':';
    if (!host.isEmpty())
        text += "//" + host.toLatin1();
    text += path.toLatin1() + '?' + query;
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

} // namespace

QString subject()
{
    return QStringLiteral("DICOM-исследование");
}

QString body(const QString& zipFolder)
{
#ifdef Q_OS_WIN
    return QStringLiteral("Во вложении — архив с DICOM-снимками исследования и встроенным просмотрщиком (получателю не "
                          "нужно ничего устанавливать — распаковать архив и запустить exe-файл внутри).\n\nФайл архива "
#else
    // The program copy in the archive is this Linux program with its libraries.
    return QStringLiteral("Во вложении — архив с DICOM-снимками исследования и встроенным просмотрщиком для Linux "
                          "(получателю не нужно ничего устанавливать — распаковать архив и запустить файл quarnelwick "
                          "внутри).\n\nФайл архива "
#endif
                          "(папка с ним откроется следом):\n%1\n\nПеретащите этот файл в это письмо как вложение — "
                          "прикрепить файл нужно вручную.")
        .arg(zipFolder);
}

QList<Target> targets(const QString& subject, const QString& body)
{
    const QString https = QStringLiteral("https");
    const QString su = QStringLiteral("subject");
    const QString bo = QStringLiteral("body");
    return {
        {QStringLiteral("Почтовая программа по умолчанию (Outlook и т.п.)"),
         makeUrl(QStringLiteral("mailto"), QString(), QString(), {{su, subject}, {bo, body}})},
        {QStringLiteral("Gmail (в браузере)"),
         makeUrl(https, QStringLiteral("mail.google.com"), QStringLiteral("/mail/"),
                 {{QStringLiteral("view"), QStringLiteral("cm")}, {QStringLiteral("fs"), QStringLiteral("1")},
                  {QStringLiteral("su"), subject}, {bo, body}})},
        {QStringLiteral("Яндекс.Почта (в браузере)"),
         makeUrl(https, QStringLiteral("mail.yandex.ru"), QStringLiteral("/compose"), {{su, subject}, {bo, body}})},
        {QStringLiteral("Mail.ru (в браузере)"),
         makeUrl(https, QStringLiteral("e.mail.ru"), QStringLiteral("/compose/"), {{su, subject}, {bo, body}})},
        {QStringLiteral("Outlook.com (в браузере)"),
         makeUrl(https, QStringLiteral("outlook.live.com"), QStringLiteral("/mail/0/deeplink/compose"),
                 {{su, subject}, {bo, body}})},
    };
}

} // namespace emailurls
