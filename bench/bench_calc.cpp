// Calculator dialog speed: opening the hub, a page's calculation with its result painted, the
// first result of the process (font fallback for the emoji), page switches and the longest stall
// of the event loop while a user works through the pages.
//
//   QT_QPA_PLATFORM=offscreen bench_calc [--rounds N]

#include "calculators/CalculatorResultPanel.h"
#include "calculators/RadiologyCalculatorHub.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

QPushButton* calculateButton(QWidget* page)
{
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Рассчитать"))
            return b;
    return nullptr;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    int rounds = 5;
    const QStringList args = app.arguments();
    const int at = int(args.indexOf(QStringLiteral("--rounds")));
    if (at >= 0 && at + 1 < args.size())
        rounds = std::max(1, args.at(at + 1).toInt());

    // --verbose: every page's switch time, to find the slow one.
    const bool verbose = args.contains(QStringLiteral("--verbose"));
    std::vector<double> opens;
    double firstResult = -1, calculateMax = 0, switchMax = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        auto* hub = new RadiologyCalculatorHub(nullptr, nullptr, QString());
        hub->show();
        hub->repaint();
        opens.push_back(ms(t));

        auto* stack = hub->findChild<QStackedWidget*>();
        for (int i = 1; i < stack->count(); ++i) {
            t.restart();
            stack->setCurrentIndex(i);
            hub->repaint();
            switchMax = std::max(switchMax, ms(t));
            if (verbose)
                std::printf("  switch %d: %.1f ms\n", i, ms(t));

            QWidget* page = stack->widget(i);
            auto* panel = page->findChild<CalculatorResultPanel*>();
            QPushButton* button = calculateButton(page);
            t.restart();
            button->click();
            panel->repaint();
            const double took = ms(t);
            if (firstResult < 0)
                firstResult = took; // the first result of the process loads the emoji font
            else
                calculateMax = std::max(calculateMax, took);
        }
        delete hub;
    }

    // A user working through the pages while a 5 ms timer watches the event loop.
    auto* hub = new RadiologyCalculatorHub(nullptr, nullptr, QString());
    hub->show();
    QCoreApplication::processEvents();
    auto* stack = hub->findChild<QStackedWidget*>();
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    int step = 0;
    double maxStall = 0;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (verbose && (now - last) / 1e6 > 30)
            std::printf("  stall %.1f ms after step %d\n", (now - last) / 1e6, step);
        maxStall = std::max(maxStall, (now - last) / 1e6);
        last = now;
    });
    watch.start(5);
    const int steps = rounds * (stack->count() - 1);
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        const int index = 1 + step % (stack->count() - 1);
        stack->setCurrentIndex(index);
        if (QPushButton* b = calculateButton(stack->widget(index)))
            b->click();
        if (++step >= steps)
            QTimer::singleShot(50, &app, &QCoreApplication::quit);
    });
    user.start(20);
    app.exec();
    delete hub;

    std::printf("calculators_open: %.1f ms\n", median(opens));
    std::printf("page_calculate_max: %.1f ms\n", calculateMax);
    std::printf("first_result: %.1f ms\n", firstResult);
    std::printf("page_switch_max: %.1f ms\n", switchMax);
    std::printf("max_stall: %.1f ms\n", maxStall);
    return 0;
}
