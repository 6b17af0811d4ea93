// Classification dialog speed: opening the hub, the first show of each page, a tick on the
// injury grading page with its result painted, the enlarged segments scheme, the longest stall of
// the event loop while a user works through the pages, and the painting of the scheme itself.
//
//   QT_QPA_PLATFORM=offscreen bench_classifications [--rounds N] [--verbose]

#include "BenchMachine.h"
#include "BenchLoop.h"
#include "calculators/AastInteractivePage.h"
#include "calculators/CalculatorResultPanel.h"
#include "calculators/ClassificationHub.h"
#include "calculators/FitImageWidget.h"
#include "calculators/SegmentsDiagram.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

FitImageWidget* fitImage(QWidget* root)
{
    for (QWidget* w : root->findChildren<QWidget*>())
        if (auto* f = dynamic_cast<FitImageWidget*>(w))
            return f;
    return nullptr;
}

QDialog* enlargedDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && !qobject_cast<ClassificationHub*>(d))
            return d;
    return nullptr;
}

void click(QWidget* widget, Qt::MouseButton button)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), button, button, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QCoreApplication::sendEvent(widget, &release);
}

} // namespace

int main(int argc, char** argv)
{
    benchmachine::print();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    int rounds = 5;
    const QStringList args = app.arguments();
    const int at = int(args.indexOf(QStringLiteral("--rounds")));
    if (at >= 0 && at + 1 < args.size())
        rounds = std::max(1, args.at(at + 1).toInt());
    const bool verbose = args.contains(QStringLiteral("--verbose"));

    std::vector<double> opens, diagramOpens;
    double switchMax = 0, toggleMax = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        auto* hub = new ClassificationHub(nullptr);
        hub->show();
        hub->repaint();
        opens.push_back(ms(t));
        if (verbose)
            std::printf("  open %d: %.1f ms\n", round, opens.back());

        auto* stack = hub->findChild<QStackedWidget*>();
        for (int i = 1; i < stack->count(); ++i) {
            t.restart();
            stack->setCurrentIndex(i);
            hub->repaint();
            switchMax = std::max(switchMax, ms(t));
            if (verbose)
                std::printf("  first show %d: %.1f ms\n", i, ms(t));
        }

        auto* aast = hub->findChild<AastInteractivePage*>();
        auto* panel = aast->findChild<CalculatorResultPanel*>();
        stack->setCurrentWidget(aast);
        hub->repaint();
        for (QCheckBox* box : aast->findChildren<QCheckBox*>()) {
            t.restart();
            box->click();
            panel->repaint();
            toggleMax = std::max(toggleMax, ms(t));
        }

        stack->setCurrentIndex(11);
        hub->repaint();
        if (FitImageWidget* small = fitImage(stack->widget(11))) {
            t.restart();
            click(small, Qt::LeftButton);
            if (QDialog* dialog = enlargedDialog()) {
                dialog->repaint();
                diagramOpens.push_back(ms(t));
                dialog->close();
            }
        }
        delete hub;
        QCoreApplication::processEvents();
    }

    // A user working through the pages and ticking findings while a 5 ms timer watches the loop.
    auto* hub = new ClassificationHub(nullptr);
    hub->show();
    QCoreApplication::processEvents();
    auto* stack = hub->findChild<QStackedWidget*>();
    const QList<QCheckBox*> boxes = hub->findChild<AastInteractivePage*>()->findChildren<QCheckBox*>();
    int step = 0;
    benchloop::StallWatch watch;
    const int steps = rounds * (stack->count() - 1);
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        stack->setCurrentIndex(1 + step % (stack->count() - 1));
        boxes.at(step % boxes.size())->click();
        if (++step >= steps)
            QTimer::singleShot(50, &app, &QCoreApplication::quit);
    });
    user.start(20);
    app.exec();
    const double maxStall = watch.longestMs();
    delete hub;

    // Painting the segments scheme, which the first hub of a process does while it opens.
    std::vector<double> paints;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        calculators::paintSegmentsScheme();
        paints.push_back(ms(t));
    }

    std::printf("classifications_open: %.1f ms\n", median(opens));
    std::printf("classifications_first_open: %.1f ms\n", opens.empty() ? 0.0 : opens.front());
    std::printf("reference_switch_max: %.1f ms\n", switchMax);
    std::printf("aast_toggle_max: %.1f ms\n", toggleMax);
    std::printf("diagram_open: %.1f ms\n", median(diagramOpens));
    std::printf("max_stall: %.1f ms\n", maxStall);
    std::printf("segments_scheme_paint: %.1f ms\n", median(paints));
    return 0;
}
