#pragma once
// A waveform group drawn on ECG paper, at its own size inside a scroll area, with a caliper: a
// drag from one point to another reads the interval (ms) and the amplitude (mV, or the channel's
// own units) between them, and the rate for the interval when it is a voltage.

#include "media/WaveformPaper.h"

#include <QWidget>

class WaveformView : public QWidget {
    Q_OBJECT
public:
    explicit WaveformView(QWidget* parent = nullptr);

    void setGroup(const dicom::WaveformGroup& group, const QVector<dicom::WaveformAnnotation>& annotations);
    void setSpeed(double mmPerS);
    void setGain(double mmPerUnit);
    const WaveformPaper& paper() const { return m_paper; }
    const dicom::WaveformGroup& group() const { return m_group; }

    bool hasCaliper() const { return m_caliperShown; }
    double caliperIntervalMs() const;
    double caliperAmplitude() const;
    QString caliperUnits() const;
    // The caliper's reading as the panel shows it, empty without one.
    QString caliperText() const;

signals:
    void caliperChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QSize sizeHint() const override;

private:
    void relayout();

    WaveformPaper m_paper;
    dicom::WaveformGroup m_group;
    QVector<dicom::WaveformAnnotation> m_annotations;
    // The caliper's ends in paper millimetres from the traces' origin, so that it stays on the
    // same place of the signal when speed or gain change: (seconds, value of its channel).
    QPointF m_from, m_to;
    int m_channel = -1;
    bool m_caliperShown = false;
    bool m_dragging = false;
};
