#include "commandline.h"

#include "ImportActions.h"

#include <QFileInfo>
#include <QUrl>

#include <cstdio>
#include <cstring>

namespace commandline {

QString helpText()
{
    return QStringLiteral(
        "Использование: quarnelwick [ССЫЛКА | ПАПКА | ФАЙЛ]\n"
        "Kavrilon-dcm: просмотр DICOM-исследований (для ознакомительного просмотра, не медицинское изделие).\n"
        "Без аргументов открывается обозреватель исследований локального архива.\n"
        "\n"
        "Аргументы:\n"
        "  kavrilon://open?study=UID&node=ИМЯ  открыть исследование из PACS по ссылке\n"
        "  ПАПКА                               импортировать DICOM-файлы папки\n"
        "  ФАЙЛ.zip, ФАЙЛ.7z                   импортировать архив\n"
        "  DICOMDIR, ФАЙЛ.dcm                  импортировать папку, в которой лежит файл\n"
        "\n"
        "Параметры:\n"
        "  -h, --help                          показать эту справку и выйти\n"
        "  --version                           показать версию и выйти\n"
        "\n"
        "Переменные окружения:\n"
        "  QUARNELWICK_BRIDGE_PORT             порт локального моста (по умолчанию 53214)\n");
}

QString versionText(const char* version)
{
    return QStringLiteral("quarnelwick (Kavrilon-dcm) %1\n").arg(QString::fromLatin1(version));
}

std::optional<int> answerInfoOption(int argc, char** argv, const char* version)
{
    for (int i = 1; i < argc; ++i) {
        QString text;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            text = helpText();
        else if (std::strcmp(argv[i], "--version") == 0)
            text = versionText(version);
        else
            continue;
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return std::nullopt;
}

ImportTarget importTargetOf(const QStringList& arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        QString path;
        if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QUrl url(argument);
            if (!url.isLocalFile())
                continue;
            path = url.toLocalFile();
        } else if (argument.startsWith(QLatin1Char('-')) || argument.contains(QLatin1String("://"))) {
            continue;
        } else {
            path = argument;
        }
        const QFileInfo info(path);
        if (info.isDir())
            return {ImportTarget::Folder, info.absoluteFilePath()};
        if (!info.isFile())
            continue;
        const QString suffix = info.suffix().toLower();
        if (suffix == QLatin1String("zip") || suffix == QLatin1String("7z"))
            return {ImportTarget::Archive, info.absoluteFilePath()};
        return {ImportTarget::Folder, info.absolutePath()};
    }
    return {};
}

void importGivenFiles(ImportActions* imports, const QStringList& arguments)
{
    const ImportTarget target = importTargetOf(arguments);
    if (target.kind == ImportTarget::Folder)
        imports->startImport(target.path);
    else if (target.kind == ImportTarget::Archive)
        imports->startZipImport(target.path);
}

} // namespace commandline
