#include "ProgramRig.h"
#include "ViewerDrive.h"

#include "support/DicomFixtures.h"
#include "support/DicomPeers.h"
#include "support/TestMain.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <numeric>

// A reader's morning: one Orthanc archive (DIMSE and DICOMweb) holds the patient's chest CT of
// today with a colleague's measurement, state and key image on it, the chest CT of last summer
// and an abdominal CT of the autumn. The study is opened from the archive by its link as
// «Скачать и открыть» does (C-MOVE, C-GET, WADO-RS) and, for comparison, from the local archive.
// Every way must hang the same: the chest protocol's four panels with the current study on the
// left, its lung and soft-tissue reconstructions in their own windows, the chest prior (never
// the abdomen) on the right, the colleague's length drawn, the slice the reader scrolled to kept
// when the prior arrives, and a program that still closes when asked.
namespace {

constexpr int kSlices = 20;
constexpr int kSide = 64; // 0.7 mm between rows, 0.9 mm between columns
const QString kPatient = QStringLiteral("ORLOVA^ANNA");
const QString kViewerTitle = QStringLiteral("ORLOVA ANNA — CT CHEST");
const QString kDimseNode = QStringLiteral("Архив (DIMSE)");
const QString kWebNode = QStringLiteral("Архив (DICOMweb)");
const QString kWebUser = QStringLiteral("reader");
const QString kWebPassword = QStringLiteral("e2e-Чтение-5");

// Every slice is a disc of one value on air, its radius growing with the slice: the grey on the
// screen tells which series and window a panel shows, the disc's size which slice.
double radiusMm(int slice) { return 9.0 + 0.6 * slice; }

// Hounsfield values the series are told apart by; the current soft-tissue series' value shows the
// same grey in the mediastinal window as in the colleague's state (40/400).
constexpr int kCurrentLungHu = -60;
constexpr int kCurrentSoftHu = 120;
constexpr int kPriorLungHu = -250;
constexpr int kPriorSoftHu = 20;
constexpr int kAbdomenHu = -20;

// The grey a linear VOI window gives a value.
int greyOf(int hu, double centre, double width)
{
    const double v = ((hu - (centre - 0.5)) / (width - 1.0) + 0.5) * 255.0;
    return int(std::lround(std::clamp(v, 0.0, 255.0)));
}
int lungGrey(int hu) { return greyOf(hu, -600, 1500); }
int mediastinumGrey(int hu) { return greyOf(hu, 50, 350); }

fixtures::SeriesPlan ctPlan(const QString& studyUid, const QString& date, const QString& studyDescription,
                            const QString& bodyPart, int seriesNumber, const QString& seriesDescription,
                            const QString& kernel, int hu)
{
    fixtures::SeriesPlan plan;
    plan.patientName = kPatient;
    plan.patientId = QStringLiteral("P300");
    plan.birthDate = QStringLiteral("19580412");
    plan.sex = QStringLiteral("F");
    plan.studyUid = studyUid;
    plan.studyDate = date;
    plan.studyDescription = studyDescription;
    plan.seriesNumber = seriesNumber;
    plan.seriesDescription = seriesDescription;
    plan.rows = plan.columns = kSide;
    plan.slices = kSlices;
    plan.origin = {-28.8, -22.4, -120.0};
    plan.rescaleIntercept = -1024.0;
    plan.pixel = [hu](int x, int y, int slice) {
        const double dx = (x - (kSide - 1) / 2.0) * 0.9, dy = (y - (kSide - 1) / 2.0) * 0.7;
        return dx * dx + dy * dy <= radiusMm(slice) * radiusMm(slice) ? hu + 1024 : 0;
    };
    plan.customize = [bodyPart, kernel](DcmDataset& ds, int) {
        ds.putAndInsertString(DCM_BodyPartExamined, bodyPart.toLatin1().constData());
        ds.putAndInsertString(DCM_ConvolutionKernel, kernel.toLatin1().constData());
        ds.putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
    };
    return plan;
}

// One disc found on the screen: its box and its grey.
struct Disc {
    QRect box;
    int grey = 0;
};

// The panels' discs: regions of one even grey, round and at least minDiameter across, top row
// first, left to right within a row.
QList<Disc> discsOn(const QImage& screen, int minDiameter)
{
    struct Run {
        int y, x0, x1, grey;
    };
    std::vector<Run> runs;
    std::vector<int> rowStart(size_t(screen.height()) + 1, 0);
    for (int y = 0; y < screen.height(); ++y) {
        rowStart[size_t(y)] = int(runs.size());
        const QRgb* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        int x = 0;
        while (x < screen.width()) {
            if (!e2e::isGrey(line[x], 8, 252)) {
                ++x;
                continue;
            }
            const int g = qRed(line[x]);
            int end = x + 1;
            while (end < screen.width() && e2e::isGrey(line[end], 8, 252) && std::abs(qRed(line[end]) - g) <= 2)
                ++end;
            if (end - x >= 12)
                runs.push_back({y, x, end - 1, g});
            x = end;
        }
    }
    rowStart[size_t(screen.height())] = int(runs.size());
    std::vector<int> parent(runs.size());
    std::iota(parent.begin(), parent.end(), 0);
    const std::function<int(int)> root = [&](int i) { return parent[size_t(i)] == i ? i : parent[size_t(i)] = root(parent[size_t(i)]); };
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run& a = runs[i];
        if (a.y + 1 >= screen.height())
            continue;
        for (int j = rowStart[size_t(a.y + 1)]; j < rowStart[size_t(a.y + 2)]; ++j) {
            const Run& b = runs[size_t(j)];
            if (b.x0 <= a.x1 && a.x0 <= b.x1 && std::abs(a.grey - b.grey) <= 3)
                parent[size_t(root(j))] = root(int(i));
        }
    }
    QHash<int, QRect> boxes;
    QHash<int, qint64> area, greySum;
    for (size_t i = 0; i < runs.size(); ++i) {
        const int r = root(int(i));
        const Run& run = runs[i];
        boxes[r] |= QRect(QPoint(run.x0, run.y), QPoint(run.x1, run.y));
        area[r] += run.x1 - run.x0 + 1;
        greySum[r] += qint64(run.grey) * (run.x1 - run.x0 + 1);
    }
    QList<Disc> discs;
    for (auto it = boxes.cbegin(); it != boxes.cend(); ++it) {
        const QRect& b = it.value();
        const double fill = double(area.value(it.key())) / (double(b.width()) * b.height());
        const double aspect = double(b.width()) / b.height();
        if (b.width() >= minDiameter && b.height() >= minDiameter && fill > 0.65 && fill < 0.9 && aspect > 0.85
            && aspect < 1.18)
            discs.append({b, int(greySum.value(it.key()) / area.value(it.key()))});
    }
    std::sort(discs.begin(), discs.end(), [](const Disc& a, const Disc& b) {
        if (std::abs(a.box.center().y() - b.box.center().y()) > 40)
            return a.box.center().y() < b.box.center().y();
        return a.box.center().x() < b.box.center().x();
    });
    return discs;
}

// The discs in the screen's left half: the current study's panels.
QList<Disc> leftOf(const QList<Disc>& discs)
{
    QList<Disc> left;
    for (const Disc& d : discs)
        if (d.box.center().x() < 960)
            left << d;
    return left;
}

QString describe(const QList<Disc>& discs)
{
    QStringList parts;
    for (const Disc& d : discs)
        parts << QStringLiteral("grey %1 at (%2,%3) %4 px").arg(d.grey).arg(d.box.center().x()).arg(d.box.center().y()).arg(d.box.width());
    return parts.isEmpty() ? QStringLiteral("no panel shows a slice") : parts.join(QStringLiteral("; "));
}

// Yellow pixels (a measurement) inside rect.
int yellowPixels(const QImage& screen, const QRect& rect)
{
    int count = 0;
    const QRect r = rect & screen.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = screen.pixel(x, y);
            count += qRed(c) > 200 && qGreen(c) > 160 && qBlue(c) < 90 ? 1 : 0;
        }
    return count;
}

// The colleague's length runs along the image's sixth row from column 4 to column 14: the band
// around it on the screen, from the disc the slice shows (its centre is the image's centre).
QRect lengthBand(const Disc& disc, int slice)
{
    const double pxPerMm = disc.box.width() / (2.0 * radiusMm(slice));
    const QPointF centre = QRectF(disc.box).center();
    const double left = centre.x() - kSide / 2.0 * 0.9 * pxPerMm, top = centre.y() - kSide / 2.0 * 0.7 * pxPerMm;
    return QRectF(QPointF(left + 3.5 * 0.9 * pxPerMm, top + 4.0 * 0.7 * pxPerMm),
                  QPointF(left + 15.5 * 0.9 * pxPerMm, top + 7.0 * 0.7 * pxPerMm))
        .toAlignedRect();
}

// Both nodes of the one archive, as the PACS settings store them: DIMSE (C-MOVE into the
// program's listener, or C-GET) and DICOMweb with Basic authentication, its password in the
// private secrets file.
bool writeNodes(const e2e::UserFolders& user, const testsupport::OrthancPeer& orthanc, const QString& localAe,
                quint16 listenerPort, int retrieveMode)
{
    const QString secretId = QStringLiteral("e2e-archive-web");
    {
        QSettings settings(user.settingsFile(), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("pacs"));
        settings.setValue(QStringLiteral("localPort"), listenerPort);
        settings.setValue(QStringLiteral("localAeTitle"), localAe);
        settings.beginWriteArray(QStringLiteral("servers"));
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("port"), orthanc.dicomPort());
        settings.setValue(QStringLiteral("aeTitle"), orthanc.aeTitle());
        settings.setValue(QStringLiteral("description"), kDimseNode);
        settings.setValue(QStringLiteral("retrieveMode"), retrieveMode);
        settings.setArrayIndex(1);
        settings.setValue(QStringLiteral("kind"), 1);
        settings.setValue(QStringLiteral("description"), kWebNode);
        settings.setValue(QStringLiteral("webBaseUrl"), orthanc.dicomWebUrl());
        settings.setValue(QStringLiteral("webAuth"), 1);
        settings.setValue(QStringLiteral("webUser"), kWebUser);
        settings.setValue(QStringLiteral("webSecretId"), secretId);
        settings.endArray();
        settings.endGroup();
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return false;
    }
    return e2e::writePacsSecret(user, secretId, kWebPassword);
}

// The process listening on a loopback TCP port (one of the test's own peers).
qint64 listenerPid(quint16 port)
{
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-Hltnp"), QStringLiteral("sport = :%1").arg(port)});
    if (!ss.waitForFinished(10000))
        return 0;
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("pid=(\\d+)")).match(QString::fromLatin1(ss.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

// Holds the archive still (SIGSTOP) while it lives: connections wait, nothing is answered. Let go
// however the test ends.
class ArchiveHold {
public:
    explicit ArchiveHold(qint64 pid) : m_pid(pid)
    {
        if (m_pid > 0)
            ::kill(pid_t(m_pid), SIGSTOP);
    }
    ~ArchiveHold() { release(); }
    void release()
    {
        if (m_pid > 0)
            ::kill(pid_t(m_pid), SIGCONT);
        m_pid = 0;
    }

private:
    qint64 m_pid = 0;
};

enum class OpenWay { LocalArchive, CMove, CGet, WadoRs };

} // namespace

class E2ePacsReading : public QObject {
    Q_OBJECT

    e2e::VirtualDisplay m_display;
    testsupport::OrthancPeer m_orthanc;
    QTemporaryDir m_source;
    const QString m_localAe = QStringLiteral("QWREAD");
    quint16 m_listenerPort = 0;
    QString m_current, m_prior, m_abdomen;
    QStringList m_currentFiles; // the current study's images and the colleague's objects
    int m_markedSlice = -1;     // the slice the colleague's objects are on
    QList<Disc> m_localLayout;  // what the open from the local archive showed

    QString count(const e2e::UserFolders& user, const QString& studyUid) const
    {
        return m_display
            .runClient(QStringLiteral("sqlite3"),
                       {user.archiveFile(), QStringLiteral("SELECT COUNT(*) FROM instances JOIN series USING "
                                                           "(series_instance_uid) WHERE series.study_instance_uid = "
                                                           "'%1' AND series.modality = 'CT';")
                                                .arg(studyUid)})
            .trimmed();
    }

private slots:
    void initTestCase()
    {
        const QString missing = e2e::missingProgram({QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("import"),
                                                     QStringLiteral("sqlite3"), QStringLiteral("ss")});
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing + QStringLiteral(" is installed by ./test.sh")));
        QString error;
        QVERIFY2(m_display.start(&error, QStringLiteral("1920x1080x24")), qPrintable(error));
        m_listenerPort = testsupport::freeLoopbackPort();
        testsupport::OrthancOptions options;
        options.dicomWeb = true;
        options.user = kWebUser;
        options.password = kWebPassword;
        QVERIFY2(m_orthanc.start({{QStringLiteral("qw"), m_localAe, m_listenerPort}}, &error, options), qPrintable(error));

        QVERIFY(m_source.isValid());
        m_current = fixtures::newUid();
        m_prior = fixtures::newUid();
        m_abdomen = fixtures::newUid();
        const auto write = [&](const QString& folder, const fixtures::SeriesPlan& plan) {
            return fixtures::writeSeries(m_source.filePath(folder), plan, QStringLiteral("CT"));
        };
        const fixtures::WrittenSeries lung =
            write(QStringLiteral("current/lung"), ctPlan(m_current, QStringLiteral("20240115"), QStringLiteral("CT CHEST"),
                                                         QStringLiteral("CHEST"), 2, QStringLiteral("Lung 1.0"),
                                                         QStringLiteral("B70f"), kCurrentLungHu));
        const fixtures::WrittenSeries soft =
            write(QStringLiteral("current/soft"), ctPlan(m_current, QStringLiteral("20240115"), QStringLiteral("CT CHEST"),
                                                         QStringLiteral("CHEST"), 3, QStringLiteral("Mediastinum 3.0"),
                                                         QStringLiteral("B30f"), kCurrentSoftHu));
        write(QStringLiteral("prior/lung"), ctPlan(m_prior, QStringLiteral("20230601"), QStringLiteral("CT CHEST"),
                                                  QStringLiteral("CHEST"), 2, QStringLiteral("Lung 1.0"),
                                                  QStringLiteral("B70f"), kPriorLungHu));
        write(QStringLiteral("prior/soft"), ctPlan(m_prior, QStringLiteral("20230601"), QStringLiteral("CT CHEST"),
                                                  QStringLiteral("CHEST"), 3, QStringLiteral("Mediastinum 3.0"),
                                                  QStringLiteral("B30f"), kPriorSoftHu));
        // Later than the chest prior: a finder that goes by date alone takes it.
        write(QStringLiteral("abdomen"), ctPlan(m_abdomen, QStringLiteral("20231001"), QStringLiteral("CT ABDOMEN"),
                                               QStringLiteral("ABDOMEN"), 2, QStringLiteral("Abdomen 3.0"),
                                               QStringLiteral("B30f"), kAbdomenHu));
        // The colleague marked the soft-tissue slice the reader will scroll to.
        m_markedSlice = 6;
        const QStringList objects = fixtures::writeReadingObjects(m_source.filePath(QStringLiteral("current/objects")),
                                                                  soft.files.at(m_markedSlice));
        QCOMPARE(objects.size(), 3);
        // As the colleague's workstation writes them: the study's description copied along.
        for (const QString& path : objects) {
            DcmFileFormat file;
            QVERIFY(file.loadFile(path.toLocal8Bit().constData()).good());
            file.getDataset()->putAndInsertString(DCM_StudyDescription, "CT CHEST");
            QVERIFY(file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());
        }
        m_currentFiles = lung.files + soft.files + objects;
        // Through Orthanc's REST interface: storescu proposes no context for a 3D SR.
        QDirIterator files(m_source.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(m_orthanc.http("POST", QStringLiteral("/instances"), file.readAll()).status, 200);
        }
        QCOMPARE(m_orthanc.sopInstanceUids(m_current).size(), 2 * kSlices + 3);
        QCOMPARE(m_orthanc.sopInstanceUids(m_prior).size(), 2 * kSlices);
    }

    void readerOpensTheStudy_data()
    {
        QTest::addColumn<int>("way");
        // The local open comes first: the others are held to what it showed.
        QTest::newRow("local archive") << int(OpenWay::LocalArchive);
        QTest::newRow("C-MOVE") << int(OpenWay::CMove);
        QTest::newRow("C-GET") << int(OpenWay::CGet);
        QTest::newRow("WADO-RS") << int(OpenWay::WadoRs);
    }

    void readerOpensTheStudy()
    {
        QFETCH(int, way);
        const auto openWay = OpenWay(way);
        e2e::UserFolders user;
        QVERIFY(user.create());
        QVERIFY(writeNodes(user, m_orthanc, m_localAe, m_listenerPort, openWay == OpenWay::CGet ? 1 : 0));

        const QString scratch = user.root.filePath(QStringLiteral("screen.png"));
        const auto grab = [&] {
            return m_display.screenshot(scratch) ? QImage(scratch).convertToFormat(QImage::Format_RGB32) : QImage();
        };
        const QString shot = e2e::shotsFolder(user) + QStringLiteral("/pacsreading-%1").arg(QString::fromLatin1(QTest::currentDataTag()))
                                 .replace(QLatin1Char(' '), QLatin1Char('-'));
        const auto discs = [&] { return discsOn(grab(), 100); };

        e2e::ProgramRun program;
        // On failure only: the screen kept, the windows and the program's last words shown.
#define CHECK(condition, what)                                                                                  \
    do {                                                                                                        \
        if (!(condition)) {                                                                                     \
            m_display.screenshot(shot + QStringLiteral("-failed.png"));                                         \
            qInfo().noquote() << "windows:" << m_display.visibleWindowTitles().join(QLatin1Char('|'));          \
            qInfo().noquote() << "program:" << QString::fromUtf8(program.log().right(6000));                    \
            QFAIL(qPrintable(what));                                                                            \
        }                                                                                                       \
    } while (false)

        // From the local archive the prior is held back on the archive until the reader has
        // scrolled: its arrival then comes after the scroll for certain.
        ArchiveHold hold(openWay == OpenWay::LocalArchive ? listenerPid(m_orthanc.dicomPort()) : 0);
        if (openWay == OpenWay::LocalArchive) {
            QString why;
            const bool opened = e2e::openStudyInProgram(m_display, user, program, m_currentFiles, m_current,
                                                        QStringLiteral("ru_RU.UTF-8"), kViewerTitle, &why);
            CHECK(opened, why.left(300));
        } else {
            // The link a web page or another program hands over names the node: the study is
            // fetched into the archive and opened as it arrives, as «Скачать и открыть» does.
            const QString node = openWay == OpenWay::WadoRs ? kWebNode : kDimseNode;
            const QString link = QStringLiteral("kavrilon://open?study=%1&node=%2")
                                     .arg(m_current, QString::fromLatin1(QUrl::toPercentEncoding(node)));
            QProcessEnvironment env = user.environment(m_display.name(), testsupport::freeLoopbackPort());
            env.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
            env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
            QVERIFY(program.start(QStringLiteral(QW_PROGRAM), {link}, env));
            CHECK(e2e::waitUntil([&] { return m_display.visibleWindowTitles().contains(kViewerTitle); }, 60000),
                  QStringLiteral("no viewer"));
        }
        QVERIFY(e2e::placeWindow(m_display, kViewerTitle,
                                 QStringLiteral("xdotool windowsize \"$w\" 1920 1040 && xdotool windowmove \"$w\" 0 0")));
        CHECK(e2e::waitUntil([&] { return count(user, m_current) == QString::number(2 * kSlices); }, 60000),
              QStringLiteral("the current study did not arrive: ") + count(user, m_current));

        // The current study on the left before anything else, in its two windows.
        QList<Disc> seen;
        const auto currentOnLeft = [&] {
            seen = discs();
            return leftOf(seen).size() == 2;
        };
        CHECK(e2e::waitUntil(currentOnLeft, 60000), describe(seen));
        QTest::qWait(1000);
        CHECK(currentOnLeft(), describe(seen));

        // The reader scrolls the lung panel to the colleague's slice: three notches on first,
        // which tell the slice shown and the disc's size on the screen, then on to it.
        const QPoint lungPanel = seen.first().box.center();
        int width = seen.first().box.width();
        const auto wheel = [&](int notches) {
            if (notches == 0)
                return true;
            const int before = width;
            m_display.runClient(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QString::number(lungPanel.x()), QString::number(lungPanel.y()),
                                 QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(std::abs(notches)),
                                 QStringLiteral("--delay"), QStringLiteral("150"),
                                 notches > 0 ? QStringLiteral("5") : QStringLiteral("4")});
            const bool moved = e2e::waitUntil([&] { return currentOnLeft() && seen.first().box.width() != before; }, 20000);
            QTest::qWait(1000);
            currentOnLeft();
            width = seen.first().box.width();
            return moved;
        };
        const int firstWidth = width;
        CHECK(wheel(3), QStringLiteral("the wheel did not scroll: ") + describe(seen));
        // Width = 2 r(slice) px/mm less the disc's soft rim; r grows 0.6 mm a slice.
        const double pxPerMm2 = (width - firstWidth) / (0.6 * 3);
        CHECK(pxPerMm2 > 5, describe(seen));
        const int landed = int(std::lround(((width + 3) / pxPerMm2 - radiusMm(0)) / 0.6));
        CHECK(wheel(m_markedSlice - landed), describe(seen));
        CHECK(std::abs(width + 3 - pxPerMm2 * radiusMm(m_markedSlice)) <= 6,
              QStringLiteral("not on slice %1 after scrolling from %2: ").arg(m_markedSlice).arg(landed) + describe(seen));
        const QList<Disc> scrolled = leftOf(seen);
        m_display.screenshot(shot + QStringLiteral("-scrolled.png"));
        hold.release();

        // The prior comes: the chest CT of the summer, never the abdomen.
        CHECK(e2e::waitUntil([&] { return count(user, m_prior) == QString::number(2 * kSlices); }, 90000),
              QStringLiteral("the chest prior was not fetched: ") + count(user, m_prior));
        QCOMPARE(count(user, m_abdomen), QStringLiteral("0"));
        // Settled: four panels, the same twice in a row a second apart.
        QList<Disc> settled;
        const bool fourPanels = e2e::waitUntil(
            [&] {
                const QList<Disc> now = discs();
                const bool same = now.size() == 4 && describe(now) == describe(settled);
                settled = now;
                if (!same)
                    QTest::qWait(1000);
                return same;
            },
            45000);
        m_display.screenshot(shot + QStringLiteral("-settled.png"));
        const QImage screen = grab();
        // The prior's arrival left the current panels on the reader's slice.
        const QList<Disc> current = leftOf(settled);
        CHECK(current.size() == 2 && std::abs(current.at(0).box.width() - scrolled.at(0).box.width()) <= 2
                  && std::abs(current.at(1).box.width() - scrolled.at(1).box.width()) <= 2,
              QStringLiteral("the prior's arrival moved the current study's slice: before ") + describe(scrolled)
                  + QStringLiteral(", after ") + describe(settled));
        CHECK(fourPanels, QStringLiteral("the panels did not settle on four: ") + describe(settled));

        // The chest protocol's comparison: current lung and prior lung above, their soft-tissue
        // reconstructions below in the mediastinal window.
        const int expected[4] = {lungGrey(kCurrentLungHu), lungGrey(kPriorLungHu), mediastinumGrey(kCurrentSoftHu),
                                 mediastinumGrey(kPriorSoftHu)};
        for (int i = 0; i < 4; ++i)
            CHECK(std::abs(settled.at(i).grey - expected[i]) <= 6,
                  QStringLiteral("panel %1 shows another series or window: ").arg(i) + describe(settled));
        CHECK(settled.at(0).box.center().x() < settled.at(1).box.center().x()
                  && settled.at(2).box.center().y() > settled.at(0).box.center().y(),
              describe(settled));
        // The colleague's length on the slice it was drawn on.
        CHECK(yellowPixels(screen, lengthBand(settled.at(2), m_markedSlice)) > 15,
              QStringLiteral("the colleague's length is not drawn: ") + describe(settled));

        if (openWay == OpenWay::LocalArchive) {
            m_localLayout = settled;
        } else if (!m_localLayout.isEmpty()) { // else the local row has failed already
            // The same as from the local archive: each panel the same series, window and slice
            // (the prior's slice follows the current's as the scroll found it).
            for (int i = 0; i < 4; ++i) {
                const Disc& a = settled.at(i);
                const Disc& b = m_localLayout.at(i);
                CHECK(std::abs(a.grey - b.grey) <= 3 && (a.box.center() - b.box.center()).manhattanLength() <= 8
                          && (i % 2 == 1 || std::abs(a.box.width() - b.box.width()) <= 2),
                      QStringLiteral("local: ") + describe(m_localLayout) + QStringLiteral("\nhere: ") + describe(settled));
            }
        }

        // Never hung: the viewer closes when asked and the program ends cleanly.
        const QString viewer = m_display.windowId(kViewerTitle);
        QVERIFY(!viewer.isEmpty());
        QVERIFY(m_display.askToClose(viewer));
        const bool closed =
            e2e::waitUntil([&] { return !m_display.visibleWindowTitles().contains(kViewerTitle); }, 20000);
        // A hang shows where each thread waits.
        if (!closed)
            qInfo().noquote() << "threads:" << QString::fromUtf8(program.threadStacks());
        CHECK(closed, QStringLiteral("the viewer did not close"));
        const int exitCode = program.stop(30000);
        const QByteArray log = program.log();
        QVERIFY2(exitCode == 0, log.right(4000).constData());
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
            QVERIFY2(!log.contains(report), log.right(4000).constData());
#undef CHECK
    }
};

QW_TEST_CLASS(E2ePacsReading)
#include "tst_pacsreading.moc"
