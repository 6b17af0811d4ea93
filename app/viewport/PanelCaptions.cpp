#include "viewport/PanelCaptions.h"

#include "viewport/CornerTexts.h"

#include "dicom/MammoView.h"

#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsView>
#include <QLabel>
#include <QRect>

#include <algorithm>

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
// first, down to its first line. A right corner whose lines reach the quick-tool buttons' rows
// (tools, empty when there are none) ends left of the buttons, its lines shortened to suit.
struct CornerPlaces {
    int rightTop = 8;
    int rightShift[2] = {0, 0}; // how far the upper and the lower right corner end left of the margin
};

template <typename Labels>
CornerPlaces fitCornerTexts(const Labels& corners, int topY, int width, int height, int controlsRight,
                            int controlsBottom, const QRect& tools)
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
    CornerPlaces places;
    const int rightTop = places.rightTop = besideControls ? controlsBottom + 4 : 8;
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
        int shift = 0;
        if (i % 2 == 1 && !tools.isEmpty() && top < tools.bottom() && tools.top() < top + int(lines.size()) * step)
            shift = places.rightShift[i / 2] = std::max(0, width - tools.left() + 4 - 8);
        for (int k = 0; k < lines.size(); ++k) {
            const int y0 = top + k * step;
            const int room = std::max(half, width - 24 - widestLineWithin(corners[beside], text[beside], besideTop, y0, y0 + step))
                             - shift;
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
    return places;
}


} // namespace

PanelCaptions::PanelCaptions(PanelParts& panelParts, Hooks panelHooks) : parts(panelParts), hooks(std::move(panelHooks)) {}

void PanelCaptions::update()
{
    if (parts.instances.isEmpty())
        return;
    if (hooks.planeShown()) {
        hooks.showPlaneCaption();
        return;
    }
    const db::InstanceRow& row = parts.instances.at(parts.shown.sliceIndex);
    parts.selectCheckBox->show();
    {
        const QSignalBlocker block(parts.selectCheckBox);
        parts.selectCheckBox->setChecked(hooks.selected(row.filePath));
    }
    if (parts.tagsHidden) {
        for (QLabel* label : parts.corners)
            label->hide();
        reposition();
        return;
    }
    cornertexts::SliceFacts facts;
    facts.index = parts.shown.sliceIndex;
    facts.count = int(parts.instances.size());
    facts.windowCentre = parts.shown.windowCentre;
    facts.windowWidth = parts.shown.windowWidth;
    facts.calibrationMmPerPixel = hooks.calibrationFactor();
    if (hooks.suvText)
        facts.suv = hooks.suvText();
    cornertexts::Texts texts = cornertexts::compose(parts.overlayInfo, row, facts);
    // A mammogram's side and view come before anything else its reader looks for.
    if (parts.overlayInfo.modality.compare(QLatin1String("MG"), Qt::CaseInsensitive) == 0) {
        if (const QString view = mammoText(row.filePath); !view.isEmpty())
            texts.topRight = view + QLatin1Char('\n') + texts.topRight;
    }
    const QString values[4] = {texts.topLeft, texts.topRight, texts.bottomLeft, texts.bottomRight};
    for (int i = 0; i < 4; ++i) {
        parts.corners[i]->setProperty(kWholeCornerText, values[i]);
        parts.corners[i]->setText(values[i]);
        parts.corners[i]->adjustSize();
        parts.corners[i]->show();
    }
    reposition();
}

QString PanelCaptions::mammoText(const QString& filePath)
{
    if (filePath == mammoPath)
        return mammoLines;
    mammoPath = filePath;
    mammoLines.clear();
    // A header read (the pixels stay on disk): the image itself was just decoded from this file.
    dicom::MammoView view;
    QString error;
    if (dicom::MammoView::read(filePath, &view, &error))
        mammoLines = view.cornerText();
    else
        qWarning("Mammogram view not read: %s", qPrintable(error));
    return mammoLines;
}

void PanelCaptions::reposition()
{
    const int W = parts.view->width();
    const int H = parts.view->height();
    parts.selectCheckBox->move(8, 8);
    parts.selectCheckBox->adjustSize();
    const int y = parts.selectCheckBox->isVisible() ? parts.selectCheckBox->height() + 12 : 8;
    const QPoint controls = hooks.placeControls();
    const CornerPlaces places = fitCornerTexts(parts.corners, y, W, H, controls.x(), controls.y(),
                                               hooks.quickToolsArea ? hooks.quickToolsArea() : QRect());
    parts.corners[0]->move(8, y);
    parts.corners[1]->move(W - parts.corners[1]->width() - 8 - places.rightShift[0], places.rightTop);
    parts.corners[2]->move(8, H - parts.corners[2]->height() - 8);
    parts.corners[3]->move(W - parts.corners[3]->width() - 8 - places.rightShift[1], H - parts.corners[3]->height() - 8);
    if (parts.leftSideMarker && parts.leftSideMarker->isVisible())
        parts.leftSideMarker->move(8, (H - parts.leftSideMarker->height()) / 2);
    if (parts.rightSideMarker && parts.rightSideMarker->isVisible())
        parts.rightSideMarker->move(W - parts.rightSideMarker->width() - 8, (H - parts.rightSideMarker->height()) / 2);
}

void PanelCaptions::updateSideLetters(const QFont& panelFont)
{
    // The letters follow the picture's rotation and flip.
    const auto letters = parts.instances.isEmpty() || hooks.planeShown()
        ? std::nullopt
        : cornertexts::sideLetters(parts.instances.at(parts.shown.sliceIndex), parts.shown.rotationDegrees,
                                   parts.shown.flipHorizontal);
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
        QFont font = panelFont;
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
    reposition();
}
