#pragma once
// Stand-in windows behind the launch registry: every factory makes a plain widget that records the
// arguments it was given, so that tests see which window a launcher asked for and with what. A
// viewer gets them, with a study browser that counts what it is asked, through its services.

#include "shell/ViewerLauncher.h"
#include "viewer/LaunchRegistry.h"
#include "viewer/ViewerServices.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QStringList>
#include <QTimer>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

namespace launchfakes {

struct Made {
    QString kind;
    QVariantMap args;
    QWidget* parent = nullptr;
    QPointer<QWidget> window;
};

inline QList<Made>& made()
{
    static QList<Made> list;
    return list;
}

inline QWidget* record(const QString& kind, QWidget* parent, QVariantMap args)
{
    auto* window = new QWidget(parent, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(kind);
    made().append({kind, std::move(args), parent, window});
    return window;
}

inline QVariantMap seriesArgs(const launch::Rows& rows, const QString& title, double centre, double width)
{
    return {{"rows", int(rows.size())}, {"title", title}, {"centre", centre}, {"width", width}};
}

// Every window kind gets a recording factory.
inline launch::Factories recordingFactories()
{
    launch::Factories f;
    f.mpr = [](const launch::Rows& rows, const QString& title, QWidget* parent, double c, double w,
               const launch::Factories&) { return record("mpr", parent, seriesArgs(rows, title, c, w)); };
    f.vrt3d = [](const launch::Rows& rows, const QString& title, QWidget* parent, double c, double w,
                 const QString& study) {
        QVariantMap a = seriesArgs(rows, title, c, w);
        a["study"] = study;
        return record("vrt3d", parent, a);
    };
    f.endoscopy = [](const launch::Rows& rows, const std::array<double, 3>& seed, double c, double w,
                     const QString& title, QWidget* parent) {
        QVariantMap a = seriesArgs(rows, title, c, w);
        a["seedZ"] = seed[2];
        return record("endoscopy", parent, a);
    };
    f.curvedMpr = [](std::shared_ptr<render::FusionVolume> volume, const launch::Points& points, double c, double w,
                     QWidget* parent, int presentation, std::optional<std::pair<double, double>> initial,
                     const launch::Factories&) {
        return record("curvedMpr", parent,
                      {{"valid", volume && volume->isValid()}, {"points", int(points.size())}, {"centre", c},
                       {"width", w}, {"presentation", presentation}, {"initial", initial.has_value()}});
    };
    f.dce = [](const analysis::DceSeries& series, const QString& title, QWidget* parent, double c, double w,
               const db::InstanceRow& shown) {
        return record("dce", parent, {{"phases", int(series.phases.size())}, {"title", title}, {"centre", c},
                                      {"width", w}, {"shown", shown.filePath}});
    };
    f.ctaSubtraction = [](const analysis::SubtractionResult& pair, QWidget* parent) {
        return record("cta", parent, {{"pre", pair.preLabel}, {"post", pair.postLabel}});
    };
    const auto slice = [](const char* kind) {
        return [kind](const launch::Rows& rows, int sliceIndex, const QString& title, QWidget* parent, double c,
                      double w) {
            QVariantMap a = seriesArgs(rows, title, c, w);
            a["slice"] = sliceIndex;
            return record(kind, parent, a);
        };
    };
    f.lungNodule = slice("lungNodule");
    f.coronaryCalcium = slice("coronaryCalcium");
    f.hematomaVolume = slice("hematomaVolume");
    f.stoneAnalysis = slice("stoneAnalysis");
    f.phaseHuTable = [](db::Database*, const QString& study, const QString& series, const launch::Rows& rows,
                        int sliceIndex, const QString& title, QWidget* parent, double c, double w) {
        QVariantMap a = seriesArgs(rows, title, c, w);
        a["study"] = study;
        a["series"] = series;
        a["slice"] = sliceIndex;
        return record("phaseHuTable", parent, a);
    };
    f.stitching = [](const QList<launch::StitchingInput>& inputs, db::Database*, const QString& study,
                     QWidget* parent) {
        QStringList labels;
        for (const launch::StitchingInput& i : inputs)
            labels << i.label;
        return record("stitching", parent, {{"labels", labels}, {"study", study}});
    };
    f.cardiacMri = [](const analysis::CardiacSaxStack&, const QString& label, const db::Database::PatientAnthropometry&,
                      QWidget* parent) { return record("cardiacMri", parent, {{"label", label}}); };
    f.calculators = [](QWidget* parent, db::Database*, const QString& study) {
        return record("calculators", parent, {{"study", study}});
    };
    f.classifications = [](QWidget* parent) { return record("classifications", parent, {}); };
    return f;
}

// The shell's own tag editor and study picker; the browser's list and window are counted.
class FakeBrowser : public shell::StudyBrowserOperations {
public:
    void bringToFrontReplacingViewer(QWidget* viewer) override { broughtBackFor << viewer; }
    void refreshStudyList() override { ++refreshes; }
    QList<QWidget*> broughtBackFor;
    int refreshes = 0;
};

inline ViewerServices services(launch::Factories factories = recordingFactories(),
                               std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>())
{
    return ViewerServices{std::move(factories), std::move(browser), {}, {}};
}

inline QList<Made> madeOf(const QString& kind)
{
    QList<Made> out;
    for (const Made& m : made())
        if (m.kind == kind)
            out << m;
    return out;
}

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Seen inside an event loop the box's opener started (exec()), not the test's own.
    bool nested = false;
};

// Reads and closes every message box that shows while it lives, also boxes opened from inside a
// nested event loop (a completion that runs while the test waits).
class BoxCatcher {
public:
    BoxCatcher()
    {
        const int testLoopLevel = QThread::currentThread()->loopLevel();
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this, testLoopLevel] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(top);
                if (!box || !box->isVisible() || box->property("qwSeen").toBool())
                    continue;
                box->setProperty("qwSeen", true);
                seen.append({box->windowTitle(), box->text(), box->icon(),
                             QThread::currentThread()->loopLevel() > testLoopLevel});
                box->accept();
            }
        });
        timer.start();
    }
    QList<SeenBox> seen;

private:
    QTimer timer;
};

} // namespace launchfakes
