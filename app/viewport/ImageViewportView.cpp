// The panel's view transform, corner texts, side letters, print selection and geometry.
#include "viewport/ImageViewportWidget.h"

#include "viewport/MeasurementController.h"

#include "render/MprVolume.h"
#include "viewport/CornerTexts.h"
#include "viewport/MeasurementGeometry.h"
#include "viewport/PanelGeometry.h"
#include "viewport/ReconstructionControls.h"
#include "viewport/ReconstructionPresenter.h"

#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace {

const char* const kWholeCornerText = cornertexts::kWholeTextProperty;
const char* const kFittedCornerText = "fittedCornerText";

// The widest line of the text, in pixels.
int widestLine(const QLabel* label, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
    return widest;
}

// The top of each corner text as placed: the upper ones at their tops, the lower ones ending at
// the panel's bottom margin.
int cornerTop(const QLabel* label, const QString& text, int corner, int upperTop, int height)
{
    if (corner < 2)
        return upperTop;
    return height - 8 - int(text.count(QLatin1Char('\n')) + 1) * label->fontMetrics().lineSpacing();
}

// The widest line of the text that shares any pixel row with y0..y1.
int widestLineWithin(const QLabel* label, const QString& text, int top, int y0, int y1)
{
    const int step = label->fontMetrics().lineSpacing();
    int widest = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int k = 0; k < lines.size(); ++k) {
        const int ly0 = top + k * step;
        if (ly0 < y1 && y0 < ly0 + step)
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(lines[k]));
    }
    return widest;
}

// In a narrow panel the corners side by side would run into each other: each line keeps to the
// room the lines beside it leave (at least half the panel), shortened in its middle when longer.
// The upper right corner goes below the reconstruction controls (which end at controlsRight and
// controlsBottom) when beside them it would be shortened. In a small panel a corner above and the
// corner below it would overlap: each gives up its last (least important) lines, the upper one
// first, down to its first line. Returns the top of the upper right corner.
template <typename Labels>
int fitCornerTexts(const Labels& corners, int topY, int width, int height, int controlsRight, int controlsBottom)
{
    QString text[4];
    bool ours[4];
    for (int i = 0; i < 4; ++i) {
        QLabel* label = corners[i];
        const QString whole = label->property(kWholeCornerText).toString();
        const QString last = label->property(kFittedCornerText).toString();
        // A label showing a message of its own (not the corner text) keeps it.
        ours[i] = !whole.isEmpty() && (label->text() == whole || (!last.isEmpty() && last.startsWith(label->text())));
        // A hidden corner leaves its room to the one beside it (a panel not shown yet still fits).
        text[i] = label->isHidden() ? QString() : ours[i] ? whole : label->text();
    }
    const int half = (width - 24) / 2;
    const bool besideControls = controlsRight > 0 && width - 16 - controlsRight < widestLine(corners[1], text[1]);
    const int rightTop = besideControls ? controlsBottom + 4 : 8;
    const int upperTops[2] = {topY, rightTop};
    for (int i = 0; i < 4; ++i) {
        if (!ours[i] || text[i].isEmpty())
            continue;
        QLabel* label = corners[i];
        const int beside = i % 2 == 0 ? i + 1 : i - 1;
        const int top = cornerTop(label, text[i], i, upperTops[i % 2], height);
        const int besideTop = cornerTop(corners[beside], text[beside], beside, upperTops[beside % 2], height);
        const int step = label->fontMetrics().lineSpacing();
        QStringList lines = text[i].split(QLatin1Char('\n'));
        for (int k = 0; k < lines.size(); ++k) {
            const int y0 = top + k * step;
            const int room = std::max(half, width - 24 - widestLineWithin(corners[beside], text[beside], besideTop, y0, y0 + step));
            lines[k] = label->fontMetrics().elidedText(lines[k], Qt::ElideMiddle, std::max(room, 24));
        }
        const QString fitted = lines.join(QLatin1Char('\n'));
        label->setProperty(kFittedCornerText, fitted);
        if (label->text() != fitted) {
            label->setText(fitted);
            label->adjustSize();
        }
    }
    for (int column = 0; column < 2; ++column) {
        QLabel* upper = corners[column];
        QLabel* lower = corners[column + 2];
        const int top = column == 0 ? topY : rightTop;
        const auto overlap = [&] {
            return upper->isVisible() && lower->isVisible() && top + upper->height() + 4 > height - lower->height() - 8;
        };
        for (QLabel* label : {upper, lower}) {
            while (overlap() && label->text().contains(QLatin1Char('\n'))) {
                label->setText(label->text().left(label->text().lastIndexOf(QLatin1Char('\n'))));
                label->adjustSize();
            }
        }
    }
    return rightTop;
}


const char* const kFrameIdle = "background: transparent; border: 3px solid transparent;";
const char* const kFrameActive = "background: transparent; border: 3px solid #33aaff;";

} // namespace

double ImageViewportWidget::fitWithPixelAspect()
{
    parts.view->resetTransform();
    const double aspect = planes->plane() == 0 && !parts.instances.isEmpty()
        ? measuregeom::pixelAspect(parts.instances.at(std::clamp(parts.shown.sliceIndex, 0, int(parts.instances.size()) - 1)))
        : 1.0;
    const QRectF picture = parts.imageItem->sceneBoundingRect();
    if (std::abs(aspect - 1.0) < 1e-6 || picture.isEmpty()) {
        parts.view->fitInView(parts.imageItem, Qt::KeepAspectRatio);
        return 1.0;
    }
    // As fitInView, with the picture's height taken at its physical size.
    const QRectF room = QRectF(parts.view->viewport()->rect()).adjusted(2, 2, -2, -2);
    if (room.isEmpty())
        return aspect;
    const double k = std::min(room.width() / picture.width(), room.height() / (picture.height() * aspect));
    parts.view->setTransform(QTransform::fromScale(k, k));
    return aspect;
}

void ImageViewportWidget::fitImageOnly()
{
    const double aspect = fitWithPixelAspect();
    if (aspect != 1.0) {
        parts.view->scale(1.0, aspect);
        parts.view->centerOn(parts.imageItem);
    }
    parts.shown.userViewChanged = false;
    updateScrollBarVisibility();
}

void ImageViewportWidget::fitToView()
{
    if (parts.imageItem->pixmap().isNull())
        return;
    const double aspect = fitWithPixelAspect();
    // The image is stretched to physical aspect, flipped, and the flipped image rotated: the view
    // applies the last call first, so the rotation is set before the flip and the stretch.
    if (parts.shown.rotationDegrees != 0)
        parts.view->rotate(parts.shown.rotationDegrees);
    if (parts.shown.flipHorizontal || parts.shown.flipVertical)
        parts.view->scale(parts.shown.flipHorizontal ? -1.0 : 1.0, parts.shown.flipVertical ? -1.0 : 1.0);
    if (aspect != 1.0)
        parts.view->scale(1.0, aspect);
    parts.view->centerOn(parts.imageItem);
    parts.shown.userViewChanged = false;
    updateScrollBarVisibility();
}

void ImageViewportWidget::resetZoomToFit()
{
    fitToView();
}

void ImageViewportWidget::clearViewTransform()
{
    parts.shown.rotationDegrees = 0;
    parts.shown.flipHorizontal = false;
    parts.shown.flipVertical = false;
    fitToView();
}

void ImageViewportWidget::rotateView(int degrees)
{
    parts.shown.rotationDegrees = ((parts.shown.rotationDegrees + degrees) % 360 + 360) % 360;
    fitToView();
}

void ImageViewportWidget::flipViewHorizontal()
{
    parts.shown.flipHorizontal = !parts.shown.flipHorizontal;
    fitToView();
}

void ImageViewportWidget::flipViewVertical()
{
    parts.shown.flipVertical = !parts.shown.flipVertical;
    fitToView();
}

void ImageViewportWidget::updateScrollBarVisibility()
{
    parts.view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    parts.view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void ImageViewportWidget::setActive(bool active)
{
    frameOverlay->raise();
    frameOverlay->setStyleSheet(QString::fromLatin1(active ? kFrameActive : kFrameIdle));
    if (active)
        setFocus();
}

QRectF ImageViewportWidget::visibleImageRectNorm() const
{
    const QRectF whole(0, 0, 1, 1);
    const int w = imageWidth();
    const int h = imageHeight();
    if (!parts.shown.userViewChanged || w <= 0 || h <= 0)
        return whole;
    const QRectF visible = parts.view->mapToScene(parts.view->viewport()->rect()).boundingRect().intersected(QRectF(0, 0, w, h));
    if (visible.isEmpty())
        return whole;
    return QRectF(visible.left() / w, visible.top() / h, visible.width() / w, visible.height() / h);
}

int ImageViewportWidget::imageWidth() const
{
    return parts.imageItem->pixmap().isNull() ? 0 : parts.imageItem->pixmap().width();
}

int ImageViewportWidget::imageHeight() const
{
    return parts.imageItem->pixmap().isNull() ? 0 : parts.imageItem->pixmap().height();
}

void ImageViewportWidget::selectAllInSeries()
{
    for (const db::InstanceRow& r : std::as_const(parts.instances))
        selectedFilePaths.insert(r.filePath);
    if (!parts.instances.isEmpty()) {
        const QSignalBlocker block(parts.selectCheckBox);
        parts.selectCheckBox->setChecked(true);
    }
}

void ImageViewportWidget::deselectAllInSeries()
{
    selectedFilePaths.clear();
    const QSignalBlocker block(parts.selectCheckBox);
    parts.selectCheckBox->setChecked(false);
}

void ImageViewportWidget::setCurrentSliceSelected(bool on)
{
    if (!parts.instances.isEmpty()) {
        const QString path = parts.instances.at(parts.shown.sliceIndex).filePath;
        if (on)
            selectedFilePaths.insert(path);
        else
            selectedFilePaths.remove(path);
    }
    const QSignalBlocker block(parts.selectCheckBox);
    parts.selectCheckBox->setChecked(on);
}

QList<db::InstanceRow> ImageViewportWidget::selectedInstances() const
{
    QList<db::InstanceRow> out;
    for (const db::InstanceRow& r : parts.instances) {
        if (selectedFilePaths.contains(r.filePath))
            out << r;
    }
    return out;
}

void ImageViewportWidget::setTagsDisplayMode(ImageViewportWidget::TagsDisplayMode mode)
{
    parts.tagsHidden = mode == TagsHidden;
    updateOverlay();
}

void ImageViewportWidget::updateOverlay()
{
    if (parts.instances.isEmpty())
        return;
    if (planes->plane() != 0) {
        planes->showCaption();
        return;
    }
    const db::InstanceRow& row = parts.instances.at(parts.shown.sliceIndex);
    parts.selectCheckBox->show();
    {
        const QSignalBlocker block(parts.selectCheckBox);
        parts.selectCheckBox->setChecked(selectedFilePaths.contains(row.filePath));
    }
    if (parts.tagsHidden) {
        for (QLabel* label : parts.corners)
            label->hide();
        repositionOverlay();
        return;
    }
    cornertexts::SliceFacts facts;
    facts.index = parts.shown.sliceIndex;
    facts.count = int(parts.instances.size());
    facts.windowCentre = parts.shown.windowCentre;
    facts.windowWidth = parts.shown.windowWidth;
    facts.calibrationMmPerPixel = measure->calibrationFactor();
    const cornertexts::Texts texts = cornertexts::compose(parts.overlayInfo, row, facts);
    const QString values[4] = {texts.topLeft, texts.topRight, texts.bottomLeft, texts.bottomRight};
    for (int i = 0; i < 4; ++i) {
        parts.corners[i]->setProperty(kWholeCornerText, values[i]);
        parts.corners[i]->setText(values[i]);
        parts.corners[i]->adjustSize();
        parts.corners[i]->show();
    }
    repositionOverlay();
}

void ImageViewportWidget::repositionOverlay()
{
    const int W = parts.view->width();
    const int H = parts.view->height();
    parts.selectCheckBox->move(8, 8);
    parts.selectCheckBox->adjustSize();
    const int y = parts.selectCheckBox->isVisible() ? parts.selectCheckBox->height() + 12 : 8;
    planes->placeControls();
    const ReconstructionControls* controls = planes->controls();
    const int rightTop = fitCornerTexts(parts.corners, y, W, H, controls->right(), controls->bottom());
    parts.corners[0]->move(8, y);
    parts.corners[1]->move(W - parts.corners[1]->width() - 8, rightTop);
    parts.corners[2]->move(8, H - parts.corners[2]->height() - 8);
    parts.corners[3]->move(W - parts.corners[3]->width() - 8, H - parts.corners[3]->height() - 8);
    if (parts.leftSideMarker && parts.leftSideMarker->isVisible())
        parts.leftSideMarker->move(8, (H - parts.leftSideMarker->height()) / 2);
    if (parts.rightSideMarker && parts.rightSideMarker->isVisible())
        parts.rightSideMarker->move(W - parts.rightSideMarker->width() - 8, (H - parts.rightSideMarker->height()) / 2);
}

void ImageViewportWidget::updateLateralityMarkers()
{
    const auto letters = parts.instances.isEmpty() || planes->plane() != 0 ? std::nullopt : cornertexts::sideLetters(parts.instances.at(parts.shown.sliceIndex));
    if (!letters) {
        if (parts.leftSideMarker)
            parts.leftSideMarker->hide();
        if (parts.rightSideMarker)
            parts.rightSideMarker->hide();
        return;
    }
    if (!parts.leftSideMarker) {
        const auto makeMarker = [this](const QFont& font) {
            auto* marker = new QLabel(parts.view);
            marker->setAttribute(Qt::WA_TransparentForMouseEvents);
            marker->setFont(font);
            marker->setStyleSheet(QStringLiteral("color: yellow; background: transparent;"));
            auto* shadow = new QGraphicsDropShadowEffect(marker);
            shadow->setColor(QColor(0, 0, 0, 235));
            shadow->setBlurRadius(5);
            shadow->setOffset(0, 0);
            marker->setGraphicsEffect(shadow);
            marker->hide();
            return marker;
        };
        QFont font = this->font();
        font.setBold(true);
        font.setPointSizeF(11 * 0.75);
        parts.leftSideMarker = makeMarker(font);
        parts.rightSideMarker = makeMarker(parts.leftSideMarker->font());
    }
    parts.leftSideMarker->setText(letters->first);
    parts.rightSideMarker->setText(letters->second);
    parts.leftSideMarker->adjustSize();
    parts.rightSideMarker->adjustSize();
    parts.leftSideMarker->show();
    parts.rightSideMarker->show();
    repositionOverlay();
}

std::array<double, 3> ImageViewportWidget::scenePosToPhysical(const QPointF& pixel) const
{
    // Callers check that a row with geometry is shown; an empty panel answers the origin.
    if (parts.instances.isEmpty())
        return {0.0, 0.0, 0.0};
    return panelgeometry::rowPixelToPatient(parts.instances.at(parts.shown.sliceIndex), pixel);
}

std::optional<QVector3D> ImageViewportWidget::imagePixelToPhysical(const QPointF& pixel) const
{
    const panelgeometry::Shown picture{&parts.instances, parts.shown.sliceIndex, imageWidth(), imageHeight(),
                                       planes->plane(), planes->slice(), planes->volume()};
    return panelgeometry::imagePixelToPhysical(picture, pixel);
}

std::optional<QPointF> ImageViewportWidget::physicalToImagePixel(const QVector3D& point, double toleranceMm) const
{
    const panelgeometry::Shown picture{&parts.instances, parts.shown.sliceIndex, imageWidth(), imageHeight(),
                                       planes->plane(), planes->slice(), planes->volume()};
    return panelgeometry::physicalToImagePixel(picture, point, toleranceMm);
}
