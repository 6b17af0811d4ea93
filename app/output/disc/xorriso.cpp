// The Linux back end of disc burning: xorriso as a child process, every run bounded in time.
#include "output/disc/DiscBurnWorker.h"
#include "output/disc/disc.h"
#include "services/jobs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

Q_LOGGING_CATEGORY(lcDisc, "qw.disc")

namespace disc {

namespace {

constexpr int kListLimitMs = 15000;
constexpr int kTocLimitMs = 30000;
constexpr int kBurnLimitMs = 2400000; // image build and write in one run
constexpr int kEjectLimitMs = 60000;
constexpr int kNoDriveExit = 32; // "No drives found"
constexpr int kStopCheckMs = 100;

struct Run {
    bool started = false;
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString errorString;
};

Run runXorriso(const QStringList& args, int limitMs)
{
    Run r;
    const QString program = xorrisoProgram();
    if (program.isEmpty()) {
        r.errorString = QStringLiteral("программа xorriso не найдена");
        return r;
    }
    QProcess p;
    p.start(program, args, QIODevice::ReadOnly);
    r.started = p.waitForStarted(10000);
    if (!r.started) {
        r.errorString = p.errorString();
        return r;
    }
    // The program's end does not wait for a burn of many minutes: the child is stopped then.
    QElapsedTimer clock;
    clock.start();
    while (p.state() != QProcess::NotRunning && !jobs::stopping() && clock.elapsed() < limitMs)
        p.waitForFinished(int(std::min<qint64>(kStopCheckMs, limitMs - clock.elapsed())));
    r.finished = p.state() == QProcess::NotRunning;
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The lines that say why xorriso failed; its chatter around them is left out.
QString failureLines(const Run& r)
{
    const QStringList lines = QString::fromUtf8(r.err + '\n' + r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList picked;
    for (const QString& line : lines) {
        if (line.contains(QLatin1String("FAILURE")) || line.contains(QLatin1String("SORRY"))
            || line.contains(QLatin1String("FATAL")))
            picked << line.trimmed();
    }
    if (picked.isEmpty())
        picked = lines.mid(std::max(0, int(lines.size()) - 3));
    return picked.join(QLatin1Char('\n')).trimmed();
}

bool queryMedia(RecorderInfo* info, Run* run)
{
    *run = runXorriso({QStringLiteral("-outdev"), info->uniqueId, QStringLiteral("-toc")}, kTocLimitMs);
    if (!run->finished)
        return false;
    readMediaState(run->out + '\n' + run->err, info);
    return run->exitCode == 0;
}

} // namespace

QString xorrisoProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("xorriso"));
}

QList<RecorderInfo> parseDevices(const QByteArray& output)
{
    static const QRegularExpression line(QStringLiteral(R"(^\s*\d+\s+-dev\s+'([^']*)'\s+\S+\s*:\s*'([^']*)'\s*'([^']*)')"));
    QList<RecorderInfo> out;
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& text : lines) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            continue;
        RecorderInfo info;
        info.uniqueId = m.captured(1);
        info.displayName = (m.captured(2).simplified() + QLatin1Char(' ') + m.captured(3).simplified()).trimmed();
        if (info.displayName.isEmpty())
            info.displayName = QStringLiteral("Привод %1").arg(out.size() + 1);
        out << info;
    }
    return out;
}

void readMediaState(const QByteArray& tocOutput, RecorderInfo* info)
{
    static const QRegularExpression status(QStringLiteral(R"(^Media status\s*:\s*(.*)$)"),
                                           QRegularExpression::MultilineOption);
    static const QRegularExpression blocks(QStringLiteral(R"(^Media blocks\s*:.*?(\d+)\s+writable)"),
                                           QRegularExpression::MultilineOption);
    const QString text = QString::fromUtf8(tocOutput);
    const QRegularExpressionMatch s = status.match(text);
    info->mediaPresent = false;
    info->mediaBlank = false;
    info->freeBytes = 0;
    if (!s.hasMatch())
        return;
    const QString state = s.captured(1);
    if (state.contains(QLatin1String("not present")))
        return;
    info->mediaPresent = true;
    info->mediaBlank = state.contains(QLatin1String("is blank"));
    const QRegularExpressionMatch b = blocks.match(text);
    if (info->mediaBlank && b.hasMatch())
        info->freeBytes = b.captured(1).toLongLong() * 2048;
}

QList<RecorderInfo> listRecorders(QString* error)
{
    QList<RecorderInfo> recorders;
    const Run devices = runXorriso({QStringLiteral("-devices")}, kListLimitMs);
    if (!devices.finished) {
        if (error)
            *error = QStringLiteral("Команда xorriso не отвечает — убедитесь, что она доступна в системе (обычно "
                                    "/usr/bin/xorriso, пакет xorriso).");
        return recorders;
    }
    if (devices.exitCode == 0)
        recorders = parseDevices(devices.out + '\n' + devices.err);
    else if (devices.exitCode != kNoDriveExit && error)
        *error = QStringLiteral("Не удалось получить список приводов (xorriso -devices завершилась с ошибкой) — "
                                "оптический привод подключён?");
    const QString image = qEnvironmentVariable(kImageDriveVariable);
    if (!image.isEmpty()) {
        RecorderInfo pseudo;
        pseudo.uniqueId = QStringLiteral("stdio:") + QFileInfo(image).absoluteFilePath();
        pseudo.displayName = QFileInfo(image).fileName();
        recorders << pseudo;
    }
    for (RecorderInfo& r : recorders) {
        Run toc;
        queryMedia(&r, &toc); // a drive whose medium cannot be read stays listed without one
    }
    return recorders;
}

QString volumeId(const QString& label)
{
    const QString trimmed = label.trimmed();
    QString out;
    int bytes = 0;
    for (int i = 0; i < trimmed.size(); ++i) {
        const int len = (trimmed[i].isHighSurrogate() && i + 1 < trimmed.size()) ? 2 : 1;
        const int add = int(trimmed.mid(i, len).toUtf8().size());
        if (bytes + add > 32)
            break;
        out += trimmed.mid(i, len);
        bytes += add;
        i += len - 1;
    }
    return out;
}

DiscBurnWorker::DiscBurnWorker(QString recorderUniqueId, QString stagingDir, QString volumeLabel, bool eject,
                               QObject* parent)
    : QObject(parent)
    , recorderUniqueId(std::move(recorderUniqueId))
    , stagingDir(std::move(stagingDir))
    , volumeLabel(std::move(volumeLabel))
    , eject(eject)
{
}

void DiscBurnWorker::run()
{
    const QString advice = QStringLiteral("Проверьте, что диск чистый (не использованный ранее) и привод подключён.");
    emit progressChanged(QStringLiteral("Подключение к приводу…"));
    if (xorrisoProgram().isEmpty()) {
        emit finished(false, QStringLiteral("Не удалось запустить xorriso (программа не найдена) — запись дисков "
                                            "недоступна. Установите пакет xorriso."));
        return;
    }
    RecorderInfo drive;
    drive.uniqueId = recorderUniqueId;
    Run toc;
    if (!queryMedia(&drive, &toc) || !drive.mediaPresent) {
        emit finished(false, QStringLiteral("Выбранный привод недоступен (возможно, был отключён) — код %1.")
                                 .arg(toc.finished ? QString::number(toc.exitCode) : toc.errorString));
        return;
    }
    // A medium written meanwhile would take the study as a further session: only blank ones.
    if (!drive.mediaBlank) {
        emit finished(false, QStringLiteral("Ошибка записи на диск (xorriso): %1. %2")
                                 .arg(QStringLiteral("диск в приводе не пустой"), advice));
        return;
    }
    emit progressChanged(QStringLiteral("Подготовка образа диска…"));
    if (!QFileInfo(stagingDir).isDir()) {
        emit finished(false, QStringLiteral("Не удалось собрать образ диска (xorriso): %1")
                                 .arg(QStringLiteral("нет папки %1").arg(stagingDir)));
        return;
    }
    emit progressChanged(QStringLiteral("Запись на диск… НЕ ИЗВЛЕКАЙТЕ носитель"));
    // Without an explicit character set a C locale loses the Cyrillic of the Joliet names.
    const Run burn = runXorriso({QStringLiteral("-local_charset"), QStringLiteral("UTF-8"), QStringLiteral("-outdev"),
                                 recorderUniqueId, QStringLiteral("-volid"), volumeId(volumeLabel),
                                 QStringLiteral("-joliet"), QStringLiteral("on"), QStringLiteral("-map"),
                                 QDir(stagingDir).absolutePath(), QStringLiteral("/"), QStringLiteral("-close"),
                                 QStringLiteral("on"), QStringLiteral("-commit")},
                                kBurnLimitMs);
    if (!burn.started) {
        emit finished(false, QStringLiteral("Не удалось запустить xorriso (%1).").arg(burn.errorString));
        return;
    }
    if (!burn.finished) {
        emit finished(false, QStringLiteral("Запись не завершилась за отведённое время (xorriso), процесс "
                                            "принудительно остановлен."));
        return;
    }
    if (burn.exitCode != 0) {
        emit finished(false, QStringLiteral("Ошибка записи на диск (xorriso): %1. %2").arg(failureLines(burn), advice));
        return;
    }
    if (eject) {
        // The disc is written: a drive that will not open does not make the burn a failure.
        const Run out = runXorriso({QStringLiteral("-outdev"), recorderUniqueId, QStringLiteral("-eject"),
                                    QStringLiteral("all")},
                                   kEjectLimitMs);
        if (!out.finished || out.exitCode != 0)
            qCWarning(lcDisc) << "eject failed for" << recorderUniqueId << failureLines(out);
    }
    emit finished(true, QStringLiteral("Диск успешно записан."));
}

} // namespace disc
