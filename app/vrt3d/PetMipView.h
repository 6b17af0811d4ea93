#pragma once
// The rotating MIP of a PET (render::rotatingMip), as a window of its own or laid over a panel of
// the viewer: inverted grey (hot is dark), turning about the head-foot axis at a steady rate with
// play and pause, turned by hand by dragging across it. A click sends the viewer's panels to the
// hottest voxel along the clicked ray. The volume is the cache's (built off the GUI thread), each
// picture is made on a pool thread with the newest angle winning, and the window is in SUVbw when
// the series gives its SUV (0–6, as the panels read it), else in the series' own values.

#include "db/InstanceRow.h"
#include "render/RotatingMip.h"
#include "services/jobs.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QToolButton;

class PetMipView : public QWidget {
    Q_OBJECT

public:
    using PointHandler = std::function<void(const std::array<double, 3>&)>;
    static constexpr double kDegreesPerSecond = 36.0; // a turn in ten seconds
    static constexpr double kWindowTopSuv = 6.0;
    static constexpr int kFrameIntervalMs = 40;

    // Builds the series' volume in the background; onPoint gets the patient position a click chose.
    PetMipView(const QList<db::InstanceRow>& rows, const QString& title, QWidget* parent, PointHandler onPoint);
    // A view of a volume already built: unitsPerSuv the series' values in one SUVbw (0: unknown,
    // suvNote then says why and the window follows the values).
    PetMipView(std::shared_ptr<const render::MprVolume> volume, double unitsPerSuv, const QString& suvNote,
               const QString& title, QWidget* parent, PointHandler onPoint);

    bool hasVolume() const { return volume != nullptr; }
    // Why there is no volume (empty while it is being built or once it is there).
    QString problem() const { return failure; }
    bool isPlaying() const { return playing; }
    void setPlaying(bool on);
    // The angle shown now, and the one asked for.
    double shownAngle() const { return shown.frame.angleDegrees; }
    double angle() const; // while playing, where the clock has turned it, between frames too
    void setAngle(double degrees);
    bool hasPicture() const { return !shown.picture.isNull(); }
    const QImage& picture() const { return shown.picture; }
    const render::RotatingMipFrame& frame() const { return shown.frame; }
    int framesShown() const { return shownCount; }
    // The window of the picture in the series' values.
    double windowLow() const { return low; }
    double windowHigh() const { return high; }
    QToolButton* playButton() const { return play; }
    // Acts as a click at point (view coordinates) on the picture shown: true when it chose a voxel.
    bool clickAt(const QPoint& point);
    // The last voxel a click chose.
    std::optional<render::HottestVoxel> chosenVoxel() const { return chosen; }

    // The SUVbw factor of a PET series from its files (value × factor = SUV), 0 with the reason in
    // *note when there is none.
    static double suvFactorOf(const QList<db::InstanceRow>& rows, QString* note);

signals:
    void volumeReady();
    void frameShown(double angleDegrees);
    void pointChosen(double x, double y, double z);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Frame {
        render::RotatingMipFrame frame;
        QImage picture;
    };
    void setUp(const QString& title, PointHandler onPoint);
    void adopt(std::shared_ptr<const render::MprVolume> built, double unitsPerSuv, const QString& note);
    void tick();
    void requestFrame();
    void placeButton();
    QString cornerText() const;

    PointHandler pointHandler;
    QString titleText;
    std::shared_ptr<const render::MprVolume> volume;
    double unitsPerSuv = 0.0;
    QString suvNote;
    QString failure;
    double low = 0.0;
    double high = 1.0;
    jobs::Latest<Frame> frames;
    Frame shown;
    int shownCount = 0;
    double wanted = 0.0;       // the angle asked for last
    double requested = -1e9;   // the angle of the picture asked for last
    bool playing = true;
    bool pausedByHide = false;
    // The play's angle is playFrom at playStartMs of the program-wide turning clock; a view that
    // has only played (inStep) keeps 0 at 0, in step with every other such view.
    void playOnFrom(double degrees);
    double playAngle() const;
    double playFrom = 0.0;
    qint64 playStartMs = 0;
    bool inStep = true;
    QTimer* timer = nullptr;
    QToolButton* play = nullptr;
    QPoint pressAt;
    double angleAtPress = 0.0;
    bool pressed = false;
    bool dragging = false;
    bool wasPlaying = false;
    std::optional<render::HottestVoxel> chosen;
};
