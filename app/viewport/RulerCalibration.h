#pragma once
// The ruler calibration of the series an engine measures on: millimetres per column spacing,
// stored per series, set by a line drawn across an object of known size. The size is asked
// without waiting for the user (the line ends inside a pointer gesture).

#include <QObject>
#include <QPointF>
#include <QString>

class MeasurementView;

class RulerCalibration : public QObject {
    Q_OBJECT
public:
    explicit RulerCalibration(MeasurementView* view, QObject* parent = nullptr);

    // Reads the stored factor of the series; a series without a usable UID stores nothing.
    void setSeries(const QString& seriesUid);
    // 0 while the series is not calibrated.
    double factor() const { return mmPerPixel; }
    // Asks the size of the object the line a-b (image pixels) spans; the answer, when it comes,
    // sets the factor from it.
    void fromLine(const QPointF& a, const QPointF& b);
    void clear();

signals:
    // The factor changed: labels and texts that show it are out of date.
    void changed();

private:
    // The answer to the size question of a line drawn on the series `series`.
    void apply(const QString& series, const QPointF& a, const QPointF& b, double sizeMm);

    MeasurementView* host;
    QString seriesUid;
    double mmPerPixel = 0.0;
};
