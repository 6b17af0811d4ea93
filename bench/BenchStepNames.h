#pragma once
// An application that names the event behind each long GUI-thread step while armed (a "#" line,
// ignored by figure readers), so that a stall can be traced to what caused it.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QString>

#include <cstdio>
#include <functional>

namespace benchloop {

class StepNamingApp : public QApplication {
public:
    using QApplication::QApplication;
    bool armed = false;
    // Called after every event handled while armed: its time, type and receiver's class.
    std::function<void(qint64 ns, int type, const QString& receiver)> onEvent;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth > 0 || !armed)
            return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer t;
        t.start();
        const int type = int(event->type());
        const QString name = receiver ? QString::fromLatin1(receiver->metaObject()->className()) : QString();
        const QString parent = receiver && receiver->parent()
                                   ? QString::fromLatin1(receiver->parent()->metaObject()->className())
                                   : QString();
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        const qint64 ns = t.nsecsElapsed();
        if (onEvent)
            onEvent(ns, type, name);
        if (ns > 40'000'000)
            std::printf("# step %lld ms: event %d to %s (in %s)\n", ns / 1'000'000, type, qPrintable(name),
                        qPrintable(parent));
        return result;
    }

private:
    int m_depth = 0;
};

} // namespace benchloop
