/*
 * Makes waveform, video, PDF and CDA test objects, mostly by handing the work to other programs.
 * The waveform and video writers pass a JSON plan to a Python script; PDF pages are drawn
 * in-process, and the two wrapping functions run DCMTK converters on a PDF or XML file on disk.
 * External programs go through one runner, which turns a failed start, a timeout or a non-zero
 * exit into an error text. The file writers return the path they were given, or an empty text on
 * failure, so writePdf's result can feed encapsulatePdf.
 */
#include "support/MediaObjects.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>

namespace mediaobjects {

namespace {

// Blocks for up to 60 s. A program that cannot start also fails here, because waitForFinished
// returns false; its stderr is then empty and errorString carries the reason.
bool run(const QString& program, const QStringList& args, QString* error)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("%1 failed: %2 %3").arg(program, QString::fromUtf8(p.readAllStandardError()),
                                                              p.errorString());
        return false;
    }
    return true;
}

// An empty studyFrom adds no option at all, so the converter is not tied to an existing study.
QStringList studyArgs(const QString& studyFrom)
{
    return studyFrom.isEmpty() ? QStringList() : QStringList{QStringLiteral("+st"), studyFrom};
}

} // namespace

QString writeWaveform(const QString& path, const QJsonObject& plan, QString* error)
{
    // The plan travels as one argument. QProcess starts no shell, so the quotes and spaces in the
    // JSON need no escaping.
    const QString json = QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact));
    if (!run(QStringLiteral("/usr/bin/python3"), {QStringLiteral(QW_WAVEFORM_MAKER), path, json}, error))
        return {};
    return path;
}

QString writeVideo(const QString& path, const QJsonObject& plan, QString* error)
{
    // Tested before the script starts, so that a missing ffmpeg is named instead of showing up as
    // a script failure.
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        if (error)
            *error = QStringLiteral("ffmpeg is not installed");
        return {};
    }
    const QString json = QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact));
    if (!run(QStringLiteral("/usr/bin/python3"), {QStringLiteral(QW_VIDEO_MAKER), path, json}, error))
        return {};
    return path;
}

QString writePdf(const QString& path, const QStringList& pageTexts, QString* error)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dots per inch one painter unit is one point, so the rectangles below are in points.
    writer.setResolution(72);
    QPainter painter;
    if (!painter.begin(&writer)) {
        if (error)
            *error = QStringLiteral("QPdfWriter could not start %1").arg(path);
        return {};
    }
    for (int i = 0; i < pageTexts.size(); ++i) {
        // begin() has already opened the first page; a newPage for index 0 would leave a blank
        // page in front.
        if (i > 0)
            writer.newPage();
        QFont font = painter.font();
        font.setPixelSize(28);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(40, 40, 500, 60), Qt::AlignLeft, pageTexts[i]);
        // The square sits in the middle of the page: a known dark area on any rendering.
        painter.fillRect(QRect(200, 300, 200, 200), Qt::black);
    }
    painter.end();
    return path;
}

QString encapsulatePdf(const QString& pdfPath, const QString& out, const QString& studyFrom, QString* error)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pdf2dcm")).isEmpty()) {
        if (error)
            *error = QStringLiteral("pdf2dcm (dcmtk) is not installed");
        return {};
    }
    QStringList args = studyArgs(studyFrom);
    args << QStringLiteral("+t") << QStringLiteral("Направление") << pdfPath << out;
    return run(QStringLiteral("pdf2dcm"), args, error) ? out : QString();
}

QString encapsulateCda(const QByteArray& xml, const QString& out, const QString& studyFrom, QString* error)
{
    if (QStandardPaths::findExecutable(QStringLiteral("cda2dcm")).isEmpty()) {
        if (error)
            *error = QStringLiteral("cda2dcm (dcmtk) is not installed");
        return {};
    }
    const QString xmlPath = out + QStringLiteral(".xml");
    QFile f(xmlPath);
    // A short write counts as a failure too, so the converter is not run on truncated XML.
    if (!f.open(QIODevice::WriteOnly) || f.write(xml) != xml.size()) {
        if (error)
            *error = QStringLiteral("could not write %1").arg(xmlPath);
        return {};
    }
    // Closing flushes the buffered XML before cda2dcm opens the file by name.
    f.close();
    QStringList args = studyArgs(studyFrom);
    args << QStringLiteral("+ov") << QStringLiteral("+t") << QStringLiteral("Выписка") << xmlPath << out;
    return run(QStringLiteral("cda2dcm"), args, error) ? out : QString();
}

QJsonObject twelveLeads(double fs, double seconds)
{
    // The order matters: the index sets each sine's amplitude, and index 1 must stay Lead II, the
    // one with beats.
    static const char* kLeads[][2] = {{"5.6.3-9-1", "Lead I"},  {"5.6.3-9-2", "Lead II"}, {"5.6.3-9-61", "Lead III"},
                                      {"5.6.3-9-62", "aVR"},    {"5.6.3-9-63", "aVL"},    {"5.6.3-9-64", "aVF"},
                                      {"5.6.3-9-3", "Lead V1"}, {"5.6.3-9-4", "Lead V2"}, {"5.6.3-9-5", "Lead V3"},
                                      {"5.6.3-9-6", "Lead V4"}, {"5.6.3-9-7", "Lead V5"}, {"5.6.3-9-8", "Lead V6"}};
    QJsonArray channels;
    for (int i = 0; i < 12; ++i) {
        QJsonObject ch{{QStringLiteral("code"), QString::fromLatin1(kLeads[i][0])},
                       {QStringLiteral("meaning"), QString::fromLatin1(kLeads[i][1])},
                       {QStringLiteral("frequency"), 1.0}};
        if (i == 1) {
            ch.insert(QStringLiteral("shape"), QStringLiteral("beats"));
            ch.insert(QStringLiteral("amplitude"), 1500.0);
        } else {
            ch.insert(QStringLiteral("shape"), QStringLiteral("sine"));
            // In microvolts: index 0 gives 500 (0.5 mV) and index 11 gives 1600 (1.6 mV).
            ch.insert(QStringLiteral("amplitude"), 1000.0 * (0.5 + 0.1 * i));
        }
        channels.append(ch);
    }
    return {{QStringLiteral("fs"), fs}, {QStringLiteral("seconds"), seconds}, {QStringLiteral("channels"), channels}};
}

} // namespace mediaobjects
