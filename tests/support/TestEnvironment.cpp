#include "TestEnvironment.h"

#include "dicom/dicom.h"

#include <QTest>
#include <QDir>
#include <QProcess>
#include <QStringList>

namespace testsupport {

void initTestEnvironment()
{
    dicom::registerCodecs();
    dicom::registerMetaTypes();
}

QString pydicomTestFilesDir()
{
    return QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files");
}

QString pydicomCharsetFilesDir()
{
    return QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/charset_files");
}

QString pydicomTestFile(const QString& name)
{
    return QDir(pydicomTestFilesDir()).filePath(name);
}

QString pydicomCharsetFile(const QString& name)
{
    return QDir(pydicomCharsetFilesDir()).filePath(name);
}

QString runTool(const QString& program, const QStringList& args, bool* ok, int timeoutMs)
{
    QProcess p;
    p.start(program, args);
    const bool finished = p.waitForStarted(timeoutMs) && p.waitForFinished(timeoutMs);
    const bool good = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = good;
    if (!finished)
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString sqlite(const QString& file, const QString& sql)
{
    bool ok = false;
    const QString out = runTool(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file, sql}, &ok);
    if (!ok)
        QTest::qFail(qPrintable(QStringLiteral("sqlite3 failed: ") + sql), __FILE__, __LINE__);
    return out.trimmed();
}

} // namespace testsupport
