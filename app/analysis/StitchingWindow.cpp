#include "analysis/StitchingWindow.h"

#include "analysis/AnalysisWindowKit.h"
#include "analysis/Stitching.h"
#include "db/Database.h"
#include "dicom/DicomFile.h"
#include "render/SliceRenderer.h"
#include "services/jobs.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace {

// A warning that does not wait in an event loop of its own: it is shown from a save's end.
void warnOpen(QWidget* parent, const QString& text)
{
    QMessageBox* box = plaintext::messageBox(QMessageBox::Warning, parent->windowTitle(), text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

StitchingWindow::StitchingWindow(const QList<SourceImage>& imagesIn, db::Database* database, const QString& study,
                                 QWidget* parent)
    : QMainWindow(parent), images(imagesIn), db(database), studyUid(study)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Склейка длинных снимков"));
    windowsize::resizeWithinScreen(this, 1100, 800);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(splitter);
    auto* layout = new QVBoxLayout(left);
    auto* hint = new QLabel(QStringLiteral("Отметьте снимки и расположите их сверху вниз (перетаскиванием в списке). "
                                           "Затем нажмите «Подобрать перекрытие автоматически»."),
                            left);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    imageList = new QListWidget(left);
    imageList->setDragDropMode(QAbstractItemView::InternalMove);
    layout->addWidget(imageList, 1);
    autoButton = new QPushButton(QStringLiteral("Подобрать перекрытие автоматически"), left);
    layout->addWidget(autoButton);
    auto* formHost = new QWidget(left);
    auto* form = new QFormLayout(formHost);
    form->setContentsMargins(0, 0, 0, 0);
    sideShiftSpin = new QSpinBox(formHost);
    sideShiftSpin->setRange(-5000, 5000);
    sideShiftSpin->setSuffix(QStringLiteral(" пикс"));
    downShiftSpin = new QSpinBox(formHost);
    downShiftSpin->setRange(0, 20000);
    downShiftSpin->setSuffix(QStringLiteral(" пикс"));
    overlapLabel = new QLabel(formHost);
    overlapLabel->setWordWrap(true);
    form->addRow(QStringLiteral("Сдвиг вбок:"), sideShiftSpin);
    form->addRow(QStringLiteral("Сдвиг вниз от верха предыдущего:"), downShiftSpin);
    form->addRow(overlapLabel);
    layout->addWidget(formHost);
    auto* pngButton = new QPushButton(QStringLiteral("Экспорт в PNG…"), left);
    auto* saveButton = new QPushButton(QStringLiteral("Сохранить в исследование (DICOM)"), left);
    saveButton->setToolTip(QStringLiteral("Добавляет склеенный снимок новой серией в это же исследование — с размером "
                                          "пикселя первого снимка, так что линейка на нём сразу показывает миллиметры."));
    layout->addWidget(pngButton);
    layout->addWidget(saveButton);

    previewArea = new QScrollArea(splitter);
    previewArea->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    previewArea->setStyleSheet(QStringLiteral("background:#111;"));
    previewArea->setWidgetResizable(true);
    previewLabel = new QLabel(previewArea);
    previewLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    previewArea->setWidget(previewLabel);
    splitter->addWidget(left);
    splitter->addWidget(previewArea);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({340, 760});
    setCentralWidget(splitter);

    const bool checkAll = images.size() <= 6;
    const QString refusal = QStringLiteral("Размер пикселя отличается от первого снимка более чем в %1 раза — снимок "
                                           "не используется.")
                                .arg(analysis::stitch::kMaxSpacingRatio);
    int refusedCount = 0;
    for (int i = 0; i < images.size(); ++i) {
        auto* item = new QListWidgetItem(images[i].label, imageList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
        item->setData(Qt::UserRole + 1, i);
        refused.append(!analysis::stitch::plausibleSpacingRatio(images[i].pixelSpacingX, images[i].pixelSpacingY,
                                                      images[0].pixelSpacingX, images[0].pixelSpacingY));
        item->setCheckState(checkAll && !refused[i] ? Qt::Checked : Qt::Unchecked);
        if (refused[i]) {
            // Shown, greyed, with the reason: a wrong Pixel Spacing would blow the image up.
            item->setFlags(item->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled));
            item->setToolTip(refusal);
            ++refusedCount;
        }
    }

    const auto recompose = [this] {
        rebuildPreview();
        onSelectionChanged();
    };
    connect(imageList, &QListWidget::itemChanged, this, recompose);
    connect(imageList->model(), &QAbstractItemModel::rowsMoved, this, recompose);
    connect(imageList, &QListWidget::currentRowChanged, this, &StitchingWindow::onSelectionChanged);
    connect(sideShiftSpin, qOverload<int>(&QSpinBox::valueChanged), this, &StitchingWindow::onOffsetEdited);
    connect(downShiftSpin, qOverload<int>(&QSpinBox::valueChanged), this, &StitchingWindow::onOffsetEdited);
    connect(autoButton, &QPushButton::clicked, this, &StitchingWindow::onAutoAlignClicked);
    connect(pngButton, &QPushButton::clicked, this, &StitchingWindow::onExportPngClicked);
    connect(saveButton, &QPushButton::clicked, this, &StitchingWindow::onSaveDicomClicked);
    connect(&searchWatcher, &QFutureWatcherBase::finished, this, &StitchingWindow::onSearchFinished);
    connect(&prepareWatcher, &QFutureWatcherBase::finished, this, [this] {
        preparingImages = false;
        keepPrepared(prepareWatcher.result());
        rebuildPreview();
        onSelectionChanged();
    });

    statusBar()->showMessage(QStringLiteral("Снимков доступно: %1").arg(images.size()));
    if (refusedCount > 0) {
        auto* note = new QLabel(QStringLiteral("Снимков не используется: %1 — размер пикселя отличается от первого "
                                               "снимка более чем в %2 раза.")
                                    .arg(refusedCount)
                                    .arg(analysis::stitch::kMaxSpacingRatio),
                                this);
        note->setObjectName(QStringLiteral("refusedNote"));
        note->setTextFormat(Qt::PlainText);
        statusBar()->addPermanentWidget(note);
    }
    onSelectionChanged();
    rebuildPreview();
}

StitchingWindow::~StitchingWindow()
{
    // The search holds only its own copies of the images; it is let run to its end unobserved.
    searchWatcher.disconnect(this);
    prepareWatcher.disconnect(this);
    if (searchWatcher.isRunning())
        QApplication::restoreOverrideCursor();
    // A save still running writes its file; the window that would file it is gone.
    if (savingSeries)
        QApplication::restoreOverrideCursor();
}

QPoint StitchingWindow::findOverlap(const QImage& upper, const QImage& lower)
{
    return analysis::stitch::findOverlap(upper, lower);
}

QList<int> StitchingWindow::checkedOrder() const
{
    QList<int> order;
    for (int row = 0; row < imageList->count(); ++row) {
        const QListWidgetItem* item = imageList->item(row);
        if (item->checkState() == Qt::Checked)
            order.append(item->data(Qt::UserRole + 1).toInt());
    }
    return order;
}

QImage& StitchingWindow::imageAt(int index)
{
    const auto found = imageCache.find(index);
    if (found != imageCache.end())
        return found.value();
    // A caller that needs the image at once reads it here; the window's own paths prepare off the GUI thread.
    Prepared prepared;
    prepared.index = index;
    if (index >= 0 && index < images.size())
        prepared = prepare(images[index], images[0], index);
    keepPrepared({prepared});
    return imageCache[index];
}

StitchingWindow::Prepared StitchingWindow::prepare(const SourceImage& image, const SourceImage& first, int index)
{
    Prepared out;
    out.index = index;
    if (!analysis::stitch::plausibleSpacingRatio(image.pixelSpacingX, image.pixelSpacingY, first.pixelSpacingX,
                                       first.pixelSpacingY))
        return out; // refused before anything is read
    const render::RenderedSlice slice = render::SliceRenderer::renderUncached(image.filePath, image.frameIndex);
    if (!slice.ok || slice.image.isNull())
        return out;
    out.window = QPointF(slice.windowCenter, slice.windowWidth);
    // Onto the first image's grid, each axis with its own spacing.
    out.image = analysis::stitch::toReferenceSpacing(slice.image.convertToFormat(QImage::Format_Grayscale8), image.pixelSpacingX,
                                           image.pixelSpacingY, first.pixelSpacingX, first.pixelSpacingY);
    return out;
}

void StitchingWindow::keepPrepared(const QList<Prepared>& prepared)
{
    // The first image kept for an index stays: a failure is not retried.
    for (const Prepared& p : prepared) {
        if (imageCache.contains(p.index))
            continue;
        imageCache.insert(p.index, p.image);
        if (!p.image.isNull())
            shownWindows.insert(p.index, p.window);
    }
}

void StitchingWindow::startPreparing(const QList<int>& indices)
{
    if (preparingImages)
        return; // its end recomposes, and whatever is still missing then is read next
    preparingImages = true;
    QList<SourceImage> sources;
    for (int index : indices)
        sources.append(images[index]);
    const SourceImage first = images[0];
    prepareWatcher.setFuture(jobs::future([indices, sources, first] {
        QList<Prepared> out;
        for (int i = 0; i < indices.size(); ++i)
            out.append(prepare(sources[i], first, indices[i]));
        return out;
    }));
}

QImage StitchingWindow::composeStitchedImage()
{
    const QList<int> order = checkedOrder();
    QList<QImage> parts;
    QList<QPoint> offsets;
    for (int i = 0; i < order.size(); ++i) {
        parts.append(imageAt(order[i]));
        if (i > 0)
            offsets.append(pairOffsets.value(pairKey(order[i - 1], order[i]), QPoint(0, parts[i - 1].height())));
    }
    return analysis::stitch::composeStitched(parts, offsets);
}

int StitchingWindow::previewWidth() const { return std::max(200, previewArea->viewport()->width() - 20); }

QImage StitchingWindow::previewOf(const QImage& composite, int targetWidth)
{
    // Qt's smooth scaling takes about half a second for a 2500 x 8000 composite; averaging is
    // as good for a preview and many times faster.
    return analysis::stitch::shrinkToWidth(composite, targetWidth);
}

void StitchingWindow::rebuildPreview()
{
    QList<int> missing;
    for (int index : checkedOrder())
        if (!imageCache.contains(index))
            missing.append(index);
    if (!missing.isEmpty()) {
        // Reading and scaling radiographs takes a while: off the GUI thread; composed here when done.
        startPreparing(missing);
        composite = QImage();
        previewLabel->setPixmap(QPixmap());
        previewLabel->setText(QStringLiteral("Подготовка снимков…"));
        return;
    }
    composite = composeStitchedImage();
    if (composite.isNull()) {
        previewLabel->setPixmap(QPixmap());
        previewLabel->setText(QStringLiteral("Нет отмеченных снимков."));
        return;
    }
    previewLabel->setPixmap(QPixmap::fromImage(previewOf(composite, previewWidth())));
}

void StitchingWindow::onSelectionChanged()
{
    const QList<int> order = checkedOrder();
    int n = -1;
    if (const QListWidgetItem* item = imageList->currentItem(); item && item->checkState() == Qt::Checked)
        n = int(order.indexOf(item->data(Qt::UserRole + 1).toInt()));
    updatingControls = true;
    sideShiftSpin->setEnabled(n > 0);
    downShiftSpin->setEnabled(n > 0);
    if (n > 0 && !imageCache.contains(order[n - 1])) {
        // The pair's shift is told once the upper image is ready; its preparation ends by coming back here.
        sideShiftSpin->setEnabled(false);
        downShiftSpin->setEnabled(false);
        overlapLabel->setText(QStringLiteral("Подготовка снимков…"));
    } else if (n < 1) {
        overlapLabel->setText(
            QStringLiteral("Выберите в списке отмеченный снимок (кроме верхнего), чтобы поправить его сдвиг."));
    } else {
        const int upper = order[n - 1], lower = order[n];
        const int upperHeight = imageAt(upper).height();
        const QPoint offset = pairOffsets.value(pairKey(upper, lower), QPoint(0, upperHeight));
        sideShiftSpin->setValue(offset.x());
        downShiftSpin->setValue(offset.y());
        const int overlap = upperHeight - offset.y();
        // Offsets are rows of the first image's grid, which every image was resampled to.
        const double spacing = images[0].pixelSpacingY;
        if (overlap <= 0)
            overlapLabel->setText(QStringLiteral("Без перекрытия (встык или с зазором)."));
        else if (spacing > 0)
            overlapLabel->setText(QStringLiteral("Перекрытие с предыдущим: %1 пикс (%2 мм)")
                                      .arg(overlap)
                                      .arg(overlap * spacing, 0, 'f', 1));
        else
            overlapLabel->setText(QStringLiteral("Перекрытие с предыдущим: %1 пикс").arg(overlap));
    }
    updatingControls = false;
}

void StitchingWindow::onOffsetEdited()
{
    if (updatingControls)
        return;
    const QListWidgetItem* item = imageList->currentItem();
    if (!item)
        return;
    const QList<int> order = checkedOrder();
    const int n = int(order.indexOf(item->data(Qt::UserRole + 1).toInt()));
    if (n <= 0 || item->checkState() != Qt::Checked)
        return;
    pairOffsets.insert(pairKey(order[n - 1], order[n]), QPoint(sideShiftSpin->value(), downShiftSpin->value()));
    onSelectionChanged();
    rebuildPreview();
}

void StitchingWindow::onAutoAlignClicked()
{
    if (searchWatcher.isRunning())
        return;
    const QList<int> order = checkedOrder();
    if (order.size() < 2) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Отметьте хотя бы два снимка."));
        return;
    }
    // The search gets copies of the prepared images and prepares the others itself.
    QList<QImage> ready;
    QList<SourceImage> sources;
    for (int index : order) {
        ready.append(imageCache.value(index));
        sources.append(images[index]);
    }
    QList<bool> cached;
    for (int index : order)
        cached.append(imageCache.contains(index));
    const SourceImage first = images[0];
    QApplication::setOverrideCursor(Qt::WaitCursor);
    autoButton->setEnabled(false);
    const int target = previewWidth();
    searchWatcher.setFuture(jobs::future([order, ready, sources, cached, first, target] {
        SearchOutcome out;
        out.order = order;
        QList<QImage> prepared = ready;
        for (int i = 0; i < order.size(); ++i) {
            if (cached[i])
                continue;
            out.prepared.append(prepare(sources[i], first, order[i]));
            prepared[i] = out.prepared.last().image;
        }
        QList<QPoint> offsets;
        for (int i = 1; i < order.size(); ++i) {
            const QPoint offset = analysis::stitch::findOverlap(prepared[i - 1], prepared[i]);
            offsets.append(offset);
            out.pairs.append({pairKey(order[i - 1], order[i]), offset, offset == QPoint(0, prepared[i - 1].height())});
        }
        out.composite = analysis::stitch::composeStitched(prepared, offsets);
        if (!out.composite.isNull())
            out.preview = previewOf(out.composite, target);
        return out;
    }));
}

void StitchingWindow::onSearchFinished()
{
    QApplication::restoreOverrideCursor();
    autoButton->setEnabled(true);
    const SearchOutcome out = searchWatcher.result();
    keepPrepared(out.prepared);
    int unmatched = 0;
    for (const PairResult& result : out.pairs) {
        pairOffsets.insert(result.key, result.offset);
        unmatched += result.unmatched ? 1 : 0;
    }
    statusBar()->showMessage(
        unmatched > 0 ? QStringLiteral("Для %1 пар(ы) уверенного совпадения нет — оставлено встык, поправьте сдвиг "
                                       "вручную.")
                            .arg(unmatched)
                      : QStringLiteral("Перекрытие подобрано для всех пар."));
    onSelectionChanged();
    // The offsets of the searched pairs are the ones just stored, so while the ticked order is
    // unchanged the thread's composite is the window's; otherwise compose anew.
    if (checkedOrder() == out.order && !out.composite.isNull()) {
        composite = out.composite;
        previewLabel->setPixmap(QPixmap::fromImage(out.preview));
    } else {
        rebuildPreview();
    }
    emit autoAlignFinished();
}

void StitchingWindow::onExportPngClicked()
{
    if (composite.isNull())
        return;
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт склейки"),
                                                      QStringLiteral("stitched.png"), QStringLiteral("PNG (*.png)"));
    if (path.isEmpty())
        return;
    QList<db::InstanceRow> sources;
    for (const SourceImage& image : std::as_const(images)) {
        db::InstanceRow row;
        row.filePath = image.filePath;
        sources.append(row);
    }
    if (analysiswindows::withPatientHeader(composite, analysiswindows::patientHeader(sources)).save(path, "PNG"))
        statusBar()->showMessage(QStringLiteral("Сохранено: %1").arg(path), 5000);
    else
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Не удалось сохранить файл."));
}

void StitchingWindow::onSaveDicomClicked()
{
    if (composite.isNull() || !db)
        return;
    const QList<int> order = checkedOrder();
    if (order.size() < 2) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Отметьте хотя бы два снимка."));
        return;
    }
    if (composite.width() > analysis::stitch::kMaxStitchedSide || composite.height() > analysis::stitch::kMaxStitchedSide) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("Склейка слишком большая для DICOM (больше 65535 пикселей по стороне)."));
        return;
    }
    if (savingSeries)
        return;
    analysis::stitch::StitchedSeriesRequest request;
    for (int i = 0; i < order.size(); ++i) {
        const QImage& prepared = imageAt(order[i]);
        request.sources.append({images[order[i]].filePath, images[order[i]].frameIndex, prepared.size()});
        if (i > 0)
            request.offsets.append(
                pairOffsets.value(pairKey(order[i - 1], order[i]), QPoint(0, imageAt(order[i - 1]).height())));
    }
    request.input.composite = composite;
    request.input.pixelSpacingX = images[0].pixelSpacingX;
    request.input.pixelSpacingY = images[0].pixelSpacingY;
    request.input.detectorPlane = images[0].detectorSpacing;
    request.input.now = QDateTime::currentDateTime();
    const QPointF window = shownWindows.value(order[0]);
    request.input.windowCenter = window.x();
    request.input.windowWidth = window.y();
    request.folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/stitched");
    // Reading the sources' values and writing a long image take seconds: off the GUI thread.
    savingSeries = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    using Outcome = std::pair<analysis::stitch::SavedStitchedSeries, std::optional<dicom::DicomFileSummary>>;
    jobs::run(
        this,
        [request] {
            Outcome out{analysis::stitch::saveStitchedSeries(request), std::nullopt};
            if (out.first.failure == analysis::stitch::SavedStitchedSeries::Failure::None)
                out.second = dicom::DicomFile::readSummary(out.first.path);
            return out;
        },
        [this](const Outcome& out) { onSeriesSaved(out.first, out.second); });
}

void StitchingWindow::onSeriesSaved(const analysis::stitch::SavedStitchedSeries& saved,
                                    const std::optional<dicom::DicomFileSummary>& summary)
{
    savingSeries = false;
    QApplication::restoreOverrideCursor();
    using Failure = analysis::stitch::SavedStitchedSeries::Failure;
    if (saved.failure == Failure::SourceUnreadable) {
        warnOpen(this, QStringLiteral("Не удалось прочитать верхний снимок: %1").arg(saved.error));
        return;
    }
    if (saved.failure != Failure::None) {
        warnOpen(this, QStringLiteral("Не удалось записать DICOM: %1").arg(saved.error));
        return;
    }
    if (summary && db->importFile(*summary)) {
        emit stitchedSeriesSaved();
        statusBar()->showMessage(QStringLiteral("Склейка добавлена в исследование новой серией."), 6000);
    } else {
        warnOpen(this, QStringLiteral("Файл записан, но не удалось добавить его в базу: %1").arg(saved.path));
    }
}
