#pragma once
// The panel's six quick-tool buttons on the right edge of its view, around the side letter: made
// from the saved slots, checked for the active tool, shown while a series is loaded.

#include "viewport/MeasurementMode.h"

#include <QList>
#include <QObject>
#include <QRect>

#include <functional>

class QGraphicsView;
class QToolButton;

class QuickToolButtons : public QObject {
    Q_OBJECT
public:
    // activeMode tells which tool is on, to check its button.
    QuickToolButtons(QGraphicsView* view, std::function<MeasurementMode()> activeMode, QObject* parent);

    // Makes the buttons anew from the saved slots (an empty slot keeps its place as null).
    void rebuild(bool visible);
    void updateChecked();
    void setVisible(bool on);
    void place();
    // Where the shown buttons stand (or will once placed) in the view; empty when none is shown.
    QRect area() const;
    QList<QToolButton*> buttons() const { return list; }

signals:
    void chosen(MeasurementMode mode);

private:
    QGraphicsView* view;
    std::function<MeasurementMode()> activeMode;
    QList<QToolButton*> list;
};
