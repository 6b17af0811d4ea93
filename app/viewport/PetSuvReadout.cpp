#include "viewport/PetSuvReadout.h"

#include "analysis/SuvRegionStats.h"
#include "dicom/PetSuvReader.h"
#include "viewport/PanelParts.h"

#include <QActionGroup>
#include <QEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QHash>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {

// Weights typed in by the user, by series: for this run only, never written to the files or
// the archive.
QHash<QString, double>& sessionWeights()
{
    static QHash<QString, double> weights;
    return weights;
}

QString number(double value, int decimals) { return QString::number(value, 'f', decimals); }

// A region statistic's name in the chosen kind: SUVmax, SULmax, SUVbsa max.
QString statName(radiocalc::SuvKind kind, const char* what)
{
    switch (kind) {
    case radiocalc::SuvKind::LeanBodyMass:
        return QStringLiteral("SUL") + QLatin1String(what);
    case radiocalc::SuvKind::BodySurfaceArea:
        return QStringLiteral("SUVbsa ") + QLatin1String(what);
    case radiocalc::SuvKind::BodyWeight:
        break;
    }
    return QStringLiteral("SUV") + QLatin1String(what);
}

// Position of a slice along its normal, in mm; nothing without geometry.
std::optional<double> along(const db::InstanceRow& r)
{
    if (!r.hasSpatialInfo)
        return std::nullopt;
    const double nx = r.orientationRowY * r.orientationColZ - r.orientationRowZ * r.orientationColY;
    const double ny = r.orientationRowZ * r.orientationColX - r.orientationRowX * r.orientationColZ;
    const double nz = r.orientationRowX * r.orientationColY - r.orientationRowY * r.orientationColX;
    return nx * r.imagePositionX + ny * r.imagePositionY + nz * r.imagePositionZ;
}

} // namespace

PetSuvReadout::PetSuvReadout(PanelParts& panelParts, std::function<void()> refreshCorners, QObject* parent)
    : QObject(parent), parts(panelParts), refresh(std::move(refreshCorners))
{
    parts.view->viewport()->installEventFilter(this);
}

bool PetSuvReadout::isPet() const
{
    if (parts.instances.isEmpty())
        return false;
    const QString modality = parts.overlayInfo.modality.trimmed().toUpper();
    return modality == QLatin1String("PT");
}

QString PetSuvReadout::seriesKey() const
{
    return parts.overlayInfo.seriesInstanceUid.isEmpty() ? parts.instances.first().filePath
                                                         : parts.overlayInfo.seriesInstanceUid;
}

void PetSuvReadout::ensureInputs()
{
    const QString key = seriesKey() + QLatin1Char('|') + QString::number(parts.instances.size());
    if (key == inputsKey)
        return;
    inputsKey = key;
    // The series' values from its first file; each image's acquisition time from the archive's
    // rows, so that opening a long series reads one header, not all of them.
    readError.clear();
    if (!dicom::readPetSuvInputs({parts.instances.first().filePath}, &inputs, &readError)) {
        inputs = radiocalc::PetSuvInputs();
        return;
    }
    const radiocalc::PetImageTime first = inputs.images.value(0);
    inputs.images.clear();
    for (const db::InstanceRow& row : parts.instances) {
        radiocalc::PetImageTime image;
        if (row.acquisitionTimeSeconds >= 0.0) {
            image.time = QTime::fromMSecsSinceStartOfDay(int(std::lround(row.acquisitionTimeSeconds * 1000.0)) % 86400000);
            image.date = first.date;
            // A clock half a day behind the first image's has passed midnight.
            if (first.date.isValid() && first.time.isValid() && image.time.msecsTo(first.time) > 12 * 3600 * 1000)
                image.date = first.date.addDays(1);
        }
        inputs.images.append(image);
    }
}

radiocalc::PetSuvResult PetSuvReadout::result()
{
    ensureInputs();
    if (!readError.isEmpty()) {
        radiocalc::PetSuvResult failed;
        failed.kind = chosen;
        failed.reason = QStringLiteral("SUV недоступно: %1").arg(readError);
        return failed;
    }
    radiocalc::PetSuvInputs in = inputs;
    const auto typed = sessionWeights().constFind(seriesKey());
    if (!(in.weightKg > 0.0) && typed != sessionWeights().constEnd())
        in.weightKg = *typed;
    return radiocalc::suvFactors(in, chosen);
}

void PetSuvReadout::setKind(radiocalc::SuvKind kind)
{
    chosen = kind;
    if (refresh)
        refresh();
}

std::optional<double> PetSuvReadout::valueUnderCursor()
{
    const db::InstanceRow* row = parts.shownRow();
    if (!cursorPixel || !row)
        return std::nullopt;
    const QString key = row->filePath + QLatin1Char('#') + QString::number(row->frameIndex);
    if (key != samplerKey) {
        samplerKey = key;
        sampler = render::RawPixelSampler();
        sampler.load(row->filePath, row->frameIndex); // a failure leaves no values: no number shown
    }
    if (sampler.values.empty() || cursorPixel->x() < 0 || cursorPixel->y() < 0 || cursorPixel->x() >= sampler.width
        || cursorPixel->y() >= sampler.height)
        return std::nullopt;
    return sampler.valueAt(cursorPixel->x(), cursorPixel->y());
}

QString PetSuvReadout::cornerText()
{
    if (!isPet())
        return QString();
    const radiocalc::PetSuvResult suv = result();
    if (!suv.ok) {
        if (suv.weightMissing)
            return suv.reason + QStringLiteral("\nщёлкните здесь, чтобы ввести вес");
        return suv.reason;
    }
    const std::optional<double> value = valueUnderCursor();
    QString text = QStringLiteral("%1: %2").arg(radiocalc::suvKindName(suv.kind),
                                                value ? number(*value * suv.factor(parts.shown.sliceIndex), 2) : QStringLiteral("—"));
    const bool typed = !(inputs.weightKg > 0.0);
    QString basis = QStringLiteral("вес %1 кг%2").arg(number(suv.weightKg, 1), typed ? QStringLiteral(" (введён)") : QString());
    if (suv.kind == radiocalc::SuvKind::LeanBodyMass)
        basis = QStringLiteral("LBM %1 кг (Janmahasatian; %2, рост %3 см)")
                    .arg(number(suv.normaliser, 1), basis, number(inputs.heightM * 100.0, 0));
    else if (suv.kind == radiocalc::SuvKind::BodySurfaceArea)
        basis = QStringLiteral("BSA %1 м² (Du Bois; %2, рост %3 см)")
                    .arg(number(suv.normaliser, 2), basis, number(inputs.heightM * 100.0, 0));
    if (suv.doseBq > 0.0 && inputs.units.trimmed().toUpper() != QLatin1String("GML"))
        basis += QStringLiteral(", доза %1 МБк").arg(number(suv.doseBq / 1e6, 1));
    return text + QLatin1Char('\n') + basis;
}

QString PetSuvReadout::regionText(const render::PixelMask& mask)
{
    if (!isPet())
        return QString();
    const radiocalc::PetSuvResult suv = result();
    if (!suv.ok)
        return suv.reason;
    const int shown = parts.shown.sliceIndex;
    const db::InstanceRow& row = parts.instances.at(shown);
    // The slices the peak's sphere may reach, in order along the normal.
    struct Layer {
        int index;
        double position;
    };
    std::vector<Layer> layers;
    const std::optional<double> here = along(row);
    if (here) {
        for (int i = 0; i < parts.instances.size(); ++i) {
            const std::optional<double> at = along(parts.instances.at(i));
            if (at && std::abs(*at - *here) <= analysis::kSuvPeakRadiusMm + 1e-3)
                layers.push_back({i, *at});
        }
        std::sort(layers.begin(), layers.end(), [](const Layer& a, const Layer& b) { return a.position < b.position; });
    }
    double spacingZ = row.sliceThickness > 0.0 ? row.sliceThickness : 1.0;
    if (layers.size() > 1) {
        std::vector<double> gaps;
        for (size_t i = 1; i < layers.size(); ++i)
            gaps.push_back(layers[i].position - layers[i - 1].position);
        std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
        spacingZ = gaps[gaps.size() / 2];
        if (!(spacingZ > 1e-3)) // stacked duplicates: the shown slice alone
            layers.clear();
    }
    if (layers.empty())
        layers.push_back({shown, 0.0});

    analysis::SuvVolume volume;
    volume.width = mask.width;
    volume.height = mask.height;
    volume.spacingX = row.pixelSpacingX > 0.0 ? row.pixelSpacingX : 1.0;
    volume.spacingY = row.pixelSpacingY > 0.0 ? row.pixelSpacingY : 1.0;
    volume.spacingZ = spacingZ;
    std::vector<uint8_t> regionMask;
    for (const Layer& layer : layers) {
        const db::InstanceRow& r = parts.instances.at(layer.index);
        render::RawPixelSampler slice;
        QString error;
        if (!slice.load(r.filePath, r.frameIndex, &error) || slice.width != mask.width || slice.height != mask.height) {
            if (layer.index == shown)
                return QStringLiteral("SUV недоступно: %1").arg(error.isEmpty() ? QStringLiteral("срез другого размера") : error);
            continue; // a neighbour that does not fit leaves the sphere a layer thinner
        }
        const double factor = suv.factor(layer.index);
        for (double v : slice.values)
            volume.values.push_back(float(v * factor));
        if (layer.index == shown)
            regionMask.insert(regionMask.end(), mask.bits.begin(), mask.bits.end());
        else
            regionMask.insert(regionMask.end(), mask.bits.size(), 0);
        ++volume.depth;
    }
    const analysis::SuvRegionStats stats = analysis::suvRegionStats(volume, regionMask);
    if (stats.count == 0)
        return QString();
    return QStringLiteral("%1 %2  %3 %4  %5 %6\nV %7 мл (%8)")
        .arg(statName(suv.kind, "max"), number(stats.max, 2), statName(suv.kind, "mean"), number(stats.mean, 2),
             statName(suv.kind, "peak"), number(stats.peak, 2), number(stats.volumeMl, 2), radiocalc::suvKindName(suv.kind));
}

bool PetSuvReadout::onCorner(const QPoint& viewportPos) const
{
    if (parts.corners.size() < 4 || !parts.corners[3]->isVisible())
        return false;
    const QPoint inView = parts.view->viewport()->mapTo(parts.view, viewportPos);
    return parts.corners[3]->geometry().contains(inView);
}

void PetSuvReadout::askWeight()
{
    if (dialog)
        return;
    dialog = new QInputDialog(parts.view);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Вес пациента"));
    dialog->setLabelText(QStringLiteral("В файлах нет веса пациента. Вес, кг (только для этого сеанса):"));
    dialog->setInputMode(QInputDialog::DoubleInput);
    dialog->setDoubleRange(1.0, 400.0);
    dialog->setDoubleDecimals(1);
    dialog->setDoubleValue(70.0);
    const QString key = seriesKey();
    connect(dialog, &QInputDialog::doubleValueSelected, this, [this, key](double kg) {
        sessionWeights().insert(key, kg);
        if (refresh)
            refresh();
    });
    connect(dialog, &QObject::destroyed, this, [this] { dialog = nullptr; });
    dialog->open();
}

void PetSuvReadout::showMenu(const QPoint& globalPos)
{
    auto* menu = new QMenu(parts.view);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto* group = new QActionGroup(menu);
    const radiocalc::SuvKind kinds[] = {radiocalc::SuvKind::BodyWeight, radiocalc::SuvKind::LeanBodyMass, radiocalc::SuvKind::BodySurfaceArea};
    const QString names[] = {QStringLiteral("SUVbw — по массе тела"), QStringLiteral("SUL — по безжировой массе (Janmahasatian)"),
                             QStringLiteral("SUVbsa — по площади поверхности тела (Du Bois)")};
    for (int i = 0; i < 3; ++i) {
        QAction* action = menu->addAction(names[i]);
        action->setCheckable(true);
        action->setChecked(chosen == kinds[i]);
        group->addAction(action);
        const radiocalc::SuvKind kind = kinds[i];
        connect(action, &QAction::triggered, this, [this, kind] { setKind(kind); });
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Ввести вес пациента…")), &QAction::triggered, this, [this] { askWeight(); });
    menu->popup(globalPos);
}

bool PetSuvReadout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != parts.view->viewport() || !isPet())
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPointF image = parts.imageItem->mapFromScene(parts.view->mapToScene(mouse->position().toPoint()));
        const QPoint pixel(int(std::floor(image.x())), int(std::floor(image.y())));
        if (cursorPixel != pixel) {
            cursorPixel = pixel;
            if (refresh)
                refresh();
        }
        return false;
    }
    case QEvent::Leave:
        if (cursorPixel) {
            cursorPixel.reset();
            if (refresh)
                refresh();
        }
        return false;
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!onCorner(mouse->position().toPoint()))
            return false;
        // A click on the corner's text: the weight when it is what is missing, else the kinds.
        if (mouse->button() == Qt::LeftButton && result().weightMissing)
            askWeight();
        else
            showMenu(mouse->globalPosition().toPoint());
        return true;
    }
    default:
        return false;
    }
}
