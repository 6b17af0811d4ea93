#pragma once
// Helpers of the DICOMweb client's tests.

#include "pacs/ServerEntry.h"
#include "pacs/internal/WebClientKnobs.h"
#include "pacs/websecrets.h"

#include <QDirIterator>
#include <QStringList>

namespace webtest {

// A DICOMweb node at baseUrl; with a user, Basic authentication with secret as its password.
inline pacs::ServerEntry webNode(const QString& baseUrl, const QString& user = QString(), const QString& secret = QString())
{
    pacs::ServerEntry e;
    e.kind = pacs::ServerEntry::DicomWeb;
    e.description = QStringLiteral("Архив DICOMweb");
    e.web.baseUrl = baseUrl;
    if (!user.isEmpty()) {
        e.web.auth = pacs::WebNode::Basic;
        e.web.user = user;
        e.web.secretId = pacs::websecrets::newSecretId();
        pacs::websecrets::write(e.web.secretId, secret);
    }
    return e;
}

// Every file below folder, however deep.
inline QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// Every entry below folder (files and folders), however deep.
inline QStringList entriesUnder(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    return entries;
}

// The client's sizes and limits as a test sets them, restored when it ends.
class KnobsScope {
public:
    KnobsScope()
        : m_saved(pacs::internal::webClientKnobs())
    {
    }
    ~KnobsScope() { pacs::internal::webClientKnobs() = m_saved; }
    pacs::internal::WebClientKnobs& operator*() { return pacs::internal::webClientKnobs(); }
    pacs::internal::WebClientKnobs* operator->() { return &pacs::internal::webClientKnobs(); }

private:
    pacs::internal::WebClientKnobs m_saved;
};

} // namespace webtest
