/*
 * Checks UID text, words the message for a rejected one, and ties the naming of temporary folders
 * to the test that permits their removal through one shared prefix.
 */
#include "PacsUid.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace pacsuid {

namespace {
const QLatin1String kTempPrefix("quarnelwick_temp-");
}

bool isDicomUid(const QString& text)
{
    static const QRegularExpression uid(QStringLiteral("^(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*))*$"));
    return !text.isEmpty() && text.size() <= 64 && uid.match(text).hasMatch();
}

QString badUidText(const QString& uid)
{
    QString shown = uid;
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (shown.size() > 80)
        shown = shown.left(80) + QStringLiteral("…");
    return QStringLiteral("Некорректный UID: «%1» — ожидаются цифры, разделённые точками (не более 64 символов).")
        .arg(shown);
}

QString temporaryFolderTemplate()
{
    return kTempPrefix + QStringLiteral("XXXXXX");
}

bool isRemovableTemporaryFolder(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    // Cleaned first: a trailing slash would make the link checks below look through a link.
    const QFileInfo info(QDir::cleanPath(folder));
    if (!info.exists())
        return false;
    if (info.isSymLink() || !info.isDir())
        return false;
    // Both sides are compared in canonical form, because the system's temporary path may itself
    // run through a link.
    const QString tempRoot = QFileInfo(QDir::tempPath()).canonicalFilePath();
    const QFileInfo canonical(info.canonicalFilePath());
    // The parent must equal the root exactly, so a folder nested deeper fails even with the right
    // name. An unresolved root is empty and refuses.
    return !tempRoot.isEmpty() && canonical.absolutePath() == tempRoot && canonical.fileName().startsWith(kTempPrefix);
}

} // namespace pacsuid
