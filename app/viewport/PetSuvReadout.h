#pragma once
// A PET panel's standardised uptake values: the value under the cursor in the kind chosen in the
// corner (SUVbw, SUL, SUVbsa) with the inputs it rests on, the reason when there is none, and a
// drawn region's SUVmax, SUVmean, SUVpeak and volume. A weight the files lack is asked for and
// kept for this run of the program only.

#include "calc/PetSuv.h"
#include "render/RawPixelSampler.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

struct PanelParts;
class QInputDialog;

class PetSuvReadout : public QObject {
    Q_OBJECT
public:
    // refresh writes the corner texts anew.
    PetSuvReadout(PanelParts& parts, std::function<void()> refresh, QObject* parent);

    bool isPet() const;
    radiocalc::SuvKind kind() const { return chosen; }
    void setKind(radiocalc::SuvKind kind);
    // The corner's lines for a PET series (empty otherwise): the value under the cursor and what
    // it rests on, or why there is none.
    QString cornerText();
    // The SUV statistics of a region of the shown slice (mask over its pixels); the sphere of
    // SUVpeak reaches into the slices either side. Empty for a series that is not PET.
    QString regionText(const render::PixelMask& mask);
    // The calculation for the shown series, with a weight given in this run where it had none.
    radiocalc::PetSuvResult result();
    // The small dialog asking for the patient's weight (open, not waiting).
    void askWeight();
    QInputDialog* weightDialog() const { return dialog; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ensureInputs();
    QString seriesKey() const;
    bool onCorner(const QPoint& viewportPos) const;
    void showMenu(const QPoint& globalPos);
    std::optional<double> valueUnderCursor();

    PanelParts& parts;
    std::function<void()> refresh;
    radiocalc::SuvKind chosen = radiocalc::SuvKind::BodyWeight;
    QString inputsKey;
    radiocalc::PetSuvInputs inputs;
    QString readError;
    render::RawPixelSampler sampler;
    QString samplerKey;
    std::optional<QPoint> cursorPixel;
    QInputDialog* dialog = nullptr;
};
