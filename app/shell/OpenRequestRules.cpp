/*
 * Checks the fields of an open request one by one, with isValidOpenRequest running all of the
 * checks and adding the rule about combinations. Empty host, AE title and node name pass, as these
 * may be left out, while the study UID and the port must be usable every time. canonicalHost is a
 * separate step that changes a value instead of judging it.
 */
#include "shell/OpenRequestRules.h"

#include <QHostAddress>

namespace kavrilon {

bool isDicomUid(const QString& text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    // True while no digit has followed the start or the last dot. In "1..2" the second dot finds
    // it still true and fails; "1.2." ends with it true and fails on return.
    bool componentEmpty = true;
    for (const QChar c : text) {
        if (c == QLatin1Char('.')) {
            if (componentEmpty)
                return false; // leading dot or ".."
            componentEmpty = true;
        } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            componentEmpty = false;
        } else {
            return false;
        }
    }
    return !componentEmpty; // no trailing dot
}

bool isValidAeTitle(const QString& text)
{
    if (text.size() > 16)
        return false;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

bool isValidHost(const QString& text)
{
    if (text.isEmpty())
        return true;
    // "127.0.0.1\0evil.example" must not pass as the address before the NUL.
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    // Addresses are tried before the name rules, because the colons of an IPv6 address such as ::1
    // would fail the label check below.
    QHostAddress address;
    if (address.setAddress(text))
        return true;
    if (text.size() > 253)
        return false;
    // split keeps empty parts, so "a..b" and a trailing dot both give an empty label and are
    // refused.
    const QStringList labels = text.split(QLatin1Char('.'));
    for (const QString& label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
            return false;
        for (const QChar c : label) {
            const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
            if (!ok)
                return false;
        }
    }
    return true;
}

QString canonicalHost(const QString& host)
{
    QHostAddress address;
    if (!host.isEmpty() && address.setAddress(host))
        return address.toString();
    return host;
}

bool isValidPort(qint64 port)
{
    return port >= 1 && port <= 65535;
}

bool isValidNodeName(const QString& text)
{
    if (text.size() > 64)
        return false;
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        if (c == QLatin1Char('\\') || category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            return false;
    }
    return true;
}

bool isValidOpenRequest(const pacs::OpenStudyRequest& request, QString* error)
{
    QString why;
    // The first failing check sets the message and the rest are skipped. A port has no empty
    // state, so for a node request one that equals the default counts as not given.
    if (!isDicomUid(request.studyInstanceUid))
        why = QStringLiteral("studyInstanceUID is not a DICOM UID");
    else if (!isValidHost(request.host))
        why = QStringLiteral("serverHost is not a host name or address");
    else if (!isValidPort(request.port))
        why = QStringLiteral("serverPort is not in 1..65535");
    else if (!isValidAeTitle(request.aeTitle))
        why = QStringLiteral("serverAeTitle is not a valid AE title");
    else if (!isValidNodeName(request.nodeName))
        why = QStringLiteral("serverName is not a valid node name");
    else if (!request.nodeName.isEmpty()
             && (!request.host.isEmpty() || !request.aeTitle.isEmpty() || request.port != pacs::OpenStudyRequest().port))
        why = QStringLiteral("serverName cannot be combined with serverHost, serverPort or serverAeTitle");
    // Written on success too, as an empty string, so an old message does not linger.
    if (error)
        *error = why;
    return why.isEmpty();
}

} // namespace kavrilon
