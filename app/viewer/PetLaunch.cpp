// The viewer's PET reading entries: the rotating MIP, as a window of its own from the menu or laid
// over a panel a hanging protocol asks for, a click on it sending every panel to the hottest voxel
// of the clicked ray; and a PET laid over a panel as its fusion layer in SUV, built quietly for a
// protocol's fused panel.
#include "db/Database.h"
#include "db/SeriesRow.h"
#include "dicom/PetSuvReader.h"
#include "services/jobs.h"
#include "viewer/BackgroundBuild.h"
#include "viewer/LaunchActions.h"
#include "viewer/LaunchContext.h"
#include "viewport/FusionOverlay.h"
#include "viewport/ImageViewportWidget.h"

#include <QEvent>
#include <QMessageBox>
#include <QPointer>

namespace {

bool isPet(const QString& modality)
{
    return modality.trimmed().compare(QLatin1String("PT"), Qt::CaseInsensitive) == 0;
}

// Keeps a view laid over a panel as large as the panel.
class CoverFollower : public QObject {
public:
    CoverFollower(QWidget* panel, QWidget* cover)
        : QObject(cover)
        , cover(cover)
    {
        panel->installEventFilter(this);
        cover->setGeometry(panel->rect());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && cover)
            cover->setGeometry(static_cast<QWidget*>(watched)->rect());
        return false;
    }

private:
    QPointer<QWidget> cover;
};

struct PetLayer {
    std::shared_ptr<render::FusionVolume> volume;
    QString error;
    double unitsPerSuv = 0.0; // 0: no SUV
};

} // namespace

void ViewerLaunchers::openPetMip()
{
    const auto& factory = services.factories.petMip;
    if (!factory)
        return;
    const QString title = QStringLiteral("MIP ПЭТ");
    const LaunchContext::ActivePanel a = ctx->activePanel();
    db::Database* archive = ctx->archive();
    QList<db::InstanceRow> rows;
    QString caption;
    QString firstPet;
    QString firstPetCaption;
    for (const db::SeriesRow& s : archive ? archive->seriesForStudy(ctx->studyUid()) : QList<db::SeriesRow>()) {
        if (!isPet(s.modality) || !s.objectKind.isEmpty())
            continue;
        if (s.seriesInstanceUid == a.seriesUid) {
            rows = a.rows;
            caption = a.title;
        }
        if (firstPet.isEmpty()) {
            firstPet = s.seriesInstanceUid;
            firstPetCaption = s.seriesDescription.isEmpty() ? QStringLiteral("ПЭТ") : s.seriesDescription;
        }
    }
    // The active panel's PET, else the study's first PET series.
    if (rows.isEmpty() && !firstPet.isEmpty()) {
        rows = archive->instancesForSeries(firstPet);
        caption = firstPetCaption;
    }
    if (rows.isEmpty()) {
        QMessageBox::information(ctx->window(), title, QStringLiteral("В исследовании нет серии ПЭТ (модальность PT)."));
        return;
    }
    const QPointer<ViewerLaunchers> self(this);
    showFor(nullptr, factory(rows, caption, ctx->window(), [self](const std::array<double, 3>& point) {
                if (self)
                    self->ctx->showPatientPoint(point);
            },
                             true));
}

QWidget* ViewerLaunchers::showPetMipOver(ImageViewportWidget* panel, const QList<db::InstanceRow>& rows,
                                         const QString& caption)
{
    const auto& factory = services.factories.petMip;
    if (!factory || !panel || rows.isEmpty())
        return nullptr;
    removePetMipOver(panel);
    const QPointer<ViewerLaunchers> self(this);
    QWidget* view = factory(rows, caption, panel, [self](const std::array<double, 3>& point) {
        if (self)
            self->ctx->showPatientPoint(point);
    },
                            false);
    if (!view)
        return nullptr;
    new CoverFollower(panel, view);
    view->show();
    view->raise();
    mipCovers.insert(panel, view);
    // Another series in the panel (or none) is no longer the PET the view turns.
    connect(panel, &ImageViewportWidget::seriesAboutToChange, view, [this, panel] { removePetMipOver(panel); });
    return view;
}

QWidget* ViewerLaunchers::petMipOver(const ImageViewportWidget* panel) const
{
    return mipCovers.value(panel).data();
}

void ViewerLaunchers::removePetMipOver(const ImageViewportWidget* panel)
{
    if (QWidget* view = mipCovers.take(panel).data()) {
        view->hide();
        view->deleteLater();
    }
}

double ViewerLaunchers::unitsPerSuv(const QList<db::InstanceRow>& rows)
{
    const double factor = rows.isEmpty() ? 0.0 : dicom::suvBodyWeightFactor(rows.first().filePath);
    return factor > 0.0 ? 1.0 / factor : 0.0;
}

void ViewerLaunchers::fuseIntoPanel(ImageViewportWidget* panel, const QString& studyUid, const QString& seriesUid)
{
    db::Database* archive = ctx->archive();
    if (!panel || !archive || seriesUid.isEmpty())
        return;
    QString modality;
    QString caption;
    for (const db::SeriesRow& s : archive->seriesForStudy(studyUid))
        if (s.seriesInstanceUid == seriesUid) {
            modality = s.modality;
            caption = QStringLiteral("%1 · %2").arg(s.modality, s.seriesDescription.isEmpty() ? QStringLiteral("(без описания)")
                                                                                              : s.seriesDescription);
        }
    const QList<db::InstanceRow> rows = archive->instancesForSeries(seriesUid);
    if (rows.isEmpty())
        return;
    // Quietly, without the menu's busy dialog: the protocol lays out the other panels meanwhile.
    const QPointer<ImageViewportWidget> target(panel);
    jobs::run(
        panel,
        [rows, modality]() {
            PetLayer layer;
            layer.volume = backgroundbuild::layerVolumeTask(rows, &layer.error);
            if (isPet(modality))
                layer.unitsPerSuv = unitsPerSuv(rows);
            return layer;
        },
        [target, modality, caption](const PetLayer& layer) {
            if (!target || !target->hasSeriesLoaded() || !layer.volume || !layer.volume->isValid())
                return; // the panel's own series stays, alone, as it would without the layer
            const FusionOverlay::Display display = FusionOverlay::defaultDisplay(modality, *layer.volume, layer.unitsPerSuv);
            target->overlays()->setFusionColormap(display.colormap);
            target->overlays()->setFusion(layer.volume, display.centre, display.width, caption);
        });
}
