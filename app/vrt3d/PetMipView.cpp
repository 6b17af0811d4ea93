/*
 * Shows a volume as a rotating maximum-intensity picture that plays by itself, can be turned by
 * mouse or keys, and lets a click pick the hottest voxel on the ray under it. The volume is built
 * from series rows or handed in ready; adopt() then sets the display window and asks for a
 * picture. Ticks, drags and keys put an angle into wanted, and requestFrame() submits a job whose
 * result lands in shown. Painting and picking both read shown, so they agree with the picture on
 * screen even while a newer angle is being made.
 */
#include "vrt3d/PetMipView.h"

#include "dicom/PetSuvReader.h"
#include "render/MprVolumeBuilder.h"
#include "render/VolumeCache.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace {

// A press that moves less than this is a click; more turns the volume.
constexpr int kDragThreshold = 4;
constexpr double kDegreesPerPixel = 0.5;

// fmod keeps the sign of its first argument, so a negative remainder needs one more turn: -5
// becomes 355, and 725 becomes 5.
double wrapped(double degrees)
{
    const double d = std::fmod(degrees, 360.0);
    return d < 0.0 ? d + 360.0 : d;
}

// What the build hands to the widget. A null volume means failure, and error then holds a text;
// unitsPerSuv of 0 means no SUV scale, and note then goes into the corner text.
struct Built {
    std::shared_ptr<const render::MprVolume> volume;
    QString error;
    double unitsPerSuv = 0.0;
    QString note;
};

// Two decimals below 10, one from there on: 2.5 gives 2.50 and 12.34 gives 12.3.
QString number(double v) { return QString::number(v, 'f', v < 10.0 ? 2 : 1); }

// One clock for every view of the program: views that have only played turn in step, so that a
// study's MIP and its prior's, side by side, show the same side at the same time.
qint64 turnClockMs()
{
    // Started once, by the first caller. A restart would make the playStartMs of every view
    // already turning meaningless.
    static const QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

} // namespace

PetMipView::PetMipView(const QList<db::InstanceRow>& rows, const QString& title, QWidget* parent, PointHandler onPoint)
    : QWidget(parent)
    , frames(this, jobs::Lane::Draft)
{
    setUp(title, std::move(onPoint));
    if (rows.isEmpty()) {
        // A non-empty failure is what makes the painter replace the "building" text.
        failure = QStringLiteral("В серии нет срезов");
        return;
    }
    // The first function works on copies of rows and title and touches no member; its result
    // reaches the widget through the Built that the second function receives.
    jobs::run(
        this,
        [rows, title]() {
            Built b;
            QList<render::MprSliceInput> inputs;
            for (const db::InstanceRow& row : rows)
                inputs << render::sliceInputFromRow(row, true);
            QString error;
            std::shared_ptr<const render::MprVolume> v = render::VolumeCache::getOrBuildSharedMprVolume(
                inputs, &error, render::MprVolumeBuilder::detectSourceOrientation(title));
            if (!v || !v->isValid()) {
                // The fallback text keeps error from being empty, which the painter would take for
                // a build still going on.
                b.error = error.isEmpty() ? QStringLiteral("Не удалось построить объём серии") : error;
                return b;
            }
            b.volume = std::move(v);
            const double factor = suvFactorOf(rows, &b.note);
            // The factor is SUV per stored unit, kept here as its inverse: 0.0005 gives 2000 units
            // per SUV, so a voxel of 5000 reads as 2.5.
            b.unitsPerSuv = factor > 0.0 ? 1.0 / factor : 0.0;
            return b;
        },
        [this](const Built& b) {
            if (!b.volume) {
                failure = b.error;
                update();
                return;
            }
            adopt(b.volume, b.unitsPerSuv, b.note);
        });
}

PetMipView::PetMipView(std::shared_ptr<const render::MprVolume> built, double perSuv, const QString& note,
                       const QString& title, QWidget* parent, PointHandler onPoint)
    : QWidget(parent)
    , frames(this, jobs::Lane::Draft)
{
    setUp(title, std::move(onPoint));
    // No job here: with a valid volume, it is already adopted when the constructor returns.
    if (built && built->isValid())
        adopt(std::move(built), perSuv, note);
    else
        failure = QStringLiteral("Не удалось построить объём серии");
}

void PetMipView::setUp(const QString& title, PointHandler onPoint)
{
    pointHandler = std::move(onPoint);
    titleText = title;
    setObjectName(QStringLiteral("petMipView"));
    setMinimumSize(160, 160);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Щелчок — перейти во всех панелях к самому горячему вокселу на этом луче; "
                              "перетаскивание — повернуть вручную; пробел — пуск/пауза"));
    play = new QToolButton(this);
    play->setObjectName(QStringLiteral("petMipPlay"));
    play->setAutoRaise(true);
    play->setToolTip(QStringLiteral("Вращение: пуск/пауза (пробел)"));
    connect(play, &QToolButton::clicked, this, [this] { setPlaying(!playing); });
    timer = new QTimer(this);
    timer->setInterval(kFrameIntervalMs);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &PetMipView::tick);
    // Comes after the button and the timer are made: setPlaying() sets the icon of the one and
    // starts the other. Ticks before the volume arrives end in requestFrame() without a job.
    setPlaying(true);
    placeButton();
}

// One factor, taken from the first row's file, stands for the whole series; 0 means none. The
// build job calls this without an object, so it has to stay free of widget state.
double PetMipView::suvFactorOf(const QList<db::InstanceRow>& rows, QString* note)
{
    note->clear();
    return rows.isEmpty() ? 0.0 : dicom::suvBodyWeightFactor(rows.first().filePath, note);
}

void PetMipView::adopt(std::shared_ptr<const render::MprVolume> built, double perSuv, const QString& note)
{
    volume = std::move(built);
    unitsPerSuv = perSuv;
    suvNote = note;
    if (unitsPerSuv > 0.0) {
        low = 0.0;
        high = kWindowTopSuv * unitsPerSuv;
    } else {
        // Without SUV the values have no fixed scale: the hottest half of the range is dark.
        low = std::min(volume->minValue, 0.0);
        // With values from 0 to 20000 the window is 0 to 10000. The small addition keeps high
        // above low when the maximum is zero or negative.
        high = std::max(volume->maxValue * 0.5, low + 1e-6);
    }
    if (playing)
        wanted = playAngle();
    // No wrapped angle equals this, so the next request can't be dropped as a repeat of one made
    // before this volume came.
    requested = -1e9;
    requestFrame();
    emit volumeReady();
}

// While playing, the clock gives the angle, which may be ahead of the last tick; paused or hidden,
// it is the stored one.
double PetMipView::angle() const
{
    return playing && !pausedByHide ? playAngle() : wanted;
}

void PetMipView::setPlaying(bool on)
{
    // Paused where the clock has turned it, not where the last tick left it.
    const bool stopping = playing && !on;
    if (stopping)
        wanted = playAngle();
    playing = on;
    pausedByHide = false;
    if (play)
        play->setIcon(style()->standardIcon(on ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    if (on) {
        // A view still in step keeps the common start, so it joins the others where the clock has
        // them; one that was stopped or turned goes on from its own angle.
        if (!inStep)
            playOnFrom(wanted);
        timer->start();
    } else {
        inStep = false;
        timer->stop();
        // The stop moved wanted on to the clock's angle, and with the timer off no tick would
        // bring that picture.
        if (stopping)
            requestFrame();
    }
}

// Makes the given angle the start of the turn from now on. This takes the view out of step, and
// nothing here puts it back.
void PetMipView::playOnFrom(double degrees)
{
    inStep = false;
    playFrom = degrees;
    playStartMs = turnClockMs();
}

// Computed from the start each time, so no rounding error builds up over ticks. At 30 degrees a
// second, for example, 1000 ms after 350 gives 380, wrapped to 20.
double PetMipView::playAngle() const
{
    return wrapped(playFrom + kDegreesPerSecond * double(turnClockMs() - playStartMs) / 1000.0);
}

void PetMipView::setAngle(double degrees)
{
    wanted = wrapped(degrees);
    inStep = false;
    // Without a new start the next tick would jump back to the old course.
    if (playing)
        playOnFrom(wanted);
    requestFrame();
}

void PetMipView::tick()
{
    if (!playing || dragging)
        return;
    // The angle follows the clock, not the frames made: a slow machine shows fewer pictures of
    // the same steady turn.
    wanted = playAngle();
    requestFrame();
}

void PetMipView::requestFrame()
{
    // Hidden, it keeps the picture it has: nobody sees it turn.
    if (!volume || (!isVisible() && shownCount > 0) || wanted == requested)
        return;
    // Noted at submission, not on arrival, so the same angle isn't submitted again while its
    // picture is being made.
    requested = wanted;
    // The job gets its own share of the volume and copies of the angle and window, so later
    // changes to the members don't reach it.
    const std::shared_ptr<const render::MprVolume> v = volume;
    const double angle = wanted;
    const double lo = low;
    const double hi = high;
    frames.submit(
        [v, angle, lo, hi]() {
            Frame f;
            const render::RotatingMipImage mip = render::rotatingMip(*v, angle);
            f.frame = mip.frame;
            f.picture = render::rotatingMipPicture(mip, lo, hi);
            return f;
        },
        [this](Frame f) {
            shown = std::move(f);
            ++shownCount;
            update();
            emit frameShown(shown.frame.angleDegrees);
        });
}

bool PetMipView::clickAt(const QPoint& point)
{
    if (!volume || !shown.frame.isValid())
        return false;
    // The ray comes from the frame on screen, not from wanted, so the pick matches what the user
    // saw. A point that maps to no pixel picks nothing.
    const std::optional<QPoint> pixel = render::rotatingMipPixelAt(shown.frame, QSizeF(size()), QPointF(point));
    if (!pixel)
        return false;
    const std::optional<render::HottestVoxel> hot = render::hottestAlongRay(*volume, shown.frame, pixel->x(), pixel->y());
    if (!hot)
        return false;
    chosen = hot;
    update();
    if (pointHandler)
        pointHandler(hot->patient);
    emit pointChosen(hot->patient[0], hot->patient[1], hot->patient[2]);
    return true;
}

void PetMipView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressed = true;
    dragging = false;
    pressAt = event->position().toPoint();
    // Taken from the clock when playing, so a drag starts from the current angle rather than the
    // last tick's.
    angleAtPress = angle();
    wasPlaying = playing;
}

void PetMipView::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed)
        return;
    const QPoint delta = event->position().toPoint() - pressAt;
    // The threshold only decides how a drag begins; once begun, moving back near the press point
    // still turns the volume.
    if (!dragging && delta.manhattanLength() < kDragThreshold)
        return;
    if (!dragging) {
        dragging = true;
        setPlaying(false); // a turn by hand stops the play; the button starts it again
    }
    // Measured from the press, not from the previous move, so returning to the press point
    // restores the angle. From 90, 100 pixels right gives 140 and 200 pixels left gives -10,
    // wrapped to 350.
    wanted = wrapped(angleAtPress + delta.x() * kDegreesPerPixel);
    requestFrame();
}

void PetMipView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressed || event->button() != Qt::LeftButton)
        return;
    pressed = false;
    // A release that ends a drag must not also pick a voxel.
    if (dragging) {
        dragging = false;
        return;
    }
    clickAt(event->position().toPoint());
}

void PetMipView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
        setPlaying(!playing);
        return;
    case Qt::Key_Left:
        // Stopping first brings wanted up to the clock's angle; the step of 5 degrees is then
        // taken from there.
        setPlaying(false);
        setAngle(wanted - 5.0);
        return;
    case Qt::Key_Right:
        setPlaying(false);
        setAngle(wanted + 5.0);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void PetMipView::hideEvent(QHideEvent* event)
{
    // Nobody sees it turn: no pictures are made until it shows again.
    if (playing) {
        timer->stop();
        // playing stays true, so the button keeps its icon and showEvent() knows to resume.
        pausedByHide = true;
    }
    QWidget::hideEvent(event);
}

void PetMipView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (pausedByHide) {
        pausedByHide = false;
        // Out of step, the hidden time doesn't count: hidden at 40, it goes on from 40. In step,
        // it reappears where the shared clock has got to.
        if (!inStep)
            playOnFrom(wanted);
        timer->start();
    }
    // Also fetches an angle set while hidden: requestFrame() returned then without noting it in
    // requested.
    requestFrame();
}

void PetMipView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeButton();
}

void PetMipView::placeButton()
{
    if (!play)
        return;
    // The size has to be settled first, as the position is reckoned from the button's height.
    play->adjustSize();
    play->move(6, height() - play->height() - 6);
}

QString PetMipView::cornerText() const
{
    if (unitsPerSuv > 0.0)
        return QStringLiteral("MIP, SUVbw %1–%2").arg(0).arg(kWindowTopSuv, 0, 'g', 3);
    return QStringLiteral("MIP, значения серии (%1)").arg(suvNote.isEmpty() ? QStringLiteral("SUV недоступно") : suvNote);
}

void PetMipView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(QColor(60, 60, 60));
    if (!volume) {
        const QString text = failure.isEmpty() ? QStringLiteral("Построение MIP…") : failure;
        p.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, text);
        return;
    }
    if (!shown.picture.isNull()) {
        const QRectF target = render::rotatingMipDrawRect(shown.frame, QSizeF(size()));
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(target, shown.picture);
        if (chosen) {
            // Where the chosen voxel lies in this turn of the volume.
            const render::RotatingMipFrame& f = shown.frame;
            double d[3];
            for (int a = 0; a < 3; ++a)
                d[a] = chosen->patient[size_t(a)] - f.centre[size_t(a)];
            // The offset along right, in pixels, counted from the middle column. With width 101,
            // pixelMm 2 and an offset of 20 mm, the column is 10 + 50 = 60.
            const double column = (d[0] * f.right[0] + d[1] * f.right[1] + d[2] * f.right[2]) / f.pixelMm + (f.width - 1) / 2.0;
            // Subtracted because rows grow downwards while up points the other way; rows have
            // their own size in mm.
            const double row = (f.height - 1) / 2.0 - (d[0] * f.up[0] + d[1] * f.up[1] + d[2] * f.up[2]) / f.rowMm;
            // The half moves from the pixel's index to its centre: column 60 of 101 in a target
            // 202 wide lies 121 from its left edge.
            const QPointF at(target.left() + (column + 0.5) / f.width * target.width(),
                             target.top() + (row + 0.5) / f.height * target.height());
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(QPen(QColor(0, 150, 255), 2.0));
            // Four strokes with a gap of 4 around the point, so the mark doesn't cover the voxel.
            p.drawLine(at + QPointF(-12, 0), at + QPointF(-4, 0));
            p.drawLine(at + QPointF(4, 0), at + QPointF(12, 0));
            p.drawLine(at + QPointF(0, -12), at + QPointF(0, -4));
            p.drawLine(at + QPointF(0, 4), at + QPointF(0, 12));
        }
    }
    p.setPen(QColor(40, 40, 40));
    const QRect inner = rect().adjusted(8, 6, -8, -6);
    p.drawText(inner, Qt::AlignTop | Qt::AlignLeft, titleText);
    // The angle of the picture shown, not the one wanted. Rounding can turn 359.6 into 360, which
    // the remainder shows as 0.
    p.drawText(inner, Qt::AlignTop | Qt::AlignRight, QStringLiteral("%1°").arg(qRound(wrapped(shown.frame.angleDegrees)) % 360));
    QString bottom = cornerText();
    if (chosen) {
        const double v = double(chosen->value);
        bottom = (unitsPerSuv > 0.0 ? QStringLiteral("Выбрано: %1 SUVbw").arg(number(v / unitsPerSuv))
                                    : QStringLiteral("Выбрано: %1").arg(number(v)))
            + QLatin1Char('\n') + bottom;
    }
    p.drawText(inner, Qt::AlignBottom | Qt::AlignRight, bottom);
}
