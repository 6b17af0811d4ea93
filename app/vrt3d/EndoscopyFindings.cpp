#include "vrt3d/EndoscopyFindings.h"

#include "analysis/WallCoverage.h"
#include "vrt3d/GlVolumeRenderWidget.h"
#include "vrt3d/EndoscopyNavigation.h"
#include "vrt3d/EndoscopyReferencePanel.h"
#include "widgets/CommentInputDialog.h"
#include "widgets/windowsize.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace {

QString fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

// The shared comment dialog, opened window-modal and answered through its signal (no nested
// event loop); done gets the trimmed, non-empty text while `context` lives.
void askComment(QWidget* parent, QObject* context, const QString& title, const QString& initial,
                std::function<void(QString)> done)
{
    auto* dialog = new CommentInputDialog(parent, title, initial);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QDialog::accepted, context, [dialog, done = std::move(done)] {
        const QLineEdit* edit = dialog->findChild<QLineEdit*>();
        const QString text = edit ? edit->text().trimmed() : QString();
        if (!text.isEmpty())
            done(text);
    });
    dialog->open();
}

} // namespace

EndoscopyFindings::EndoscopyFindings(const EndoscopyScene& scene, EndoscopyNavigation* navigation,
                                     GlVolumeRenderWidget* view, EndoscopyReferencePanel* panel, QPushButton* counter,
                                     QWidget* dialogParent)
    : m_scene(scene),
      m_navigation(navigation),
      m_view(view),
      m_panel(panel),
      m_counter(counter),
      m_dialogParent(dialogParent)
{
}

EndoscopyFindings::~EndoscopyFindings()
{
    // The dialog's destruction clears the list pointer through this object: it goes first.
    delete m_dialog;
    m_list = nullptr;
}

void EndoscopyFindings::updateCounter()
{
    m_counter->setText(QStringLiteral("Находки (%1)").arg(m_findings.size()));
}

void EndoscopyFindings::captureFinding()
{
    if (m_navigation->samples().size() < 2 || !m_scene.fusion || !m_scene.renderVolume)
        return;
    Finding f;
    f.cameraPosition = m_view->perspective().cameraPosMm();
    const QVector3D forward = m_view->perspective().perspectiveViewDirection();
    f.target = f.cameraPosition + 15.0f * forward;
    QVector3D hit;
    if (analysis::marchToWall(*m_scene.renderVolume, f.cameraPosition, forward, 80.0f, &hit))
        f.target = hit;
    f.patientPosition = m_scene.modelToPatient(f.target);
    f.sizeMm = m_view->perspective().selectedMeasurementLengthMm();
    f.distanceMm = m_navigation->distanceFlownMm();
    f.frameImage = m_view->grabFrame();
    f.slicesImage = m_panel ? m_panel->grab().toImage() : QImage();
    f.time = QDateTime::currentDateTime();
    const int next = int(m_findings.size()) + 1;
    const QString title = f.sizeMm > 0 ? QStringLiteral("Находка %1 — размер %2 мм").arg(next).arg(fixed(f.sizeMm, 1))
                                       : QStringLiteral("Находка %1").arg(next);
    askComment(m_dialogParent, this, title, QString(), [this, f](const QString& comment) mutable {
        f.comment = comment;
        storeFinding(std::move(f));
    });
}

void EndoscopyFindings::storeFinding(Finding finding)
{
    m_findings.append(std::move(finding));
    updateCounter();
    refreshFindingsList();
    emit statusMessage(QStringLiteral("Находка %1 сохранена").arg(m_findings.size()), 4000);
}

void EndoscopyFindings::showFindingsDialog()
{
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    auto* dialog = new QDialog(m_dialogParent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Находки эндоскопии"));
    windowsize::resizeWithinScreen(dialog, 520, 520);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("Двойной клик — перейти к находке."), dialog));
    m_list = new QListWidget(dialog);
    m_list->setIconSize(QSize(96, 96));
    layout->addWidget(m_list, 1);
    auto* row = new QHBoxLayout;
    auto* go = new QPushButton(QStringLiteral("Перейти"), dialog);
    auto* comment = new QPushButton(QStringLiteral("Комментарий…"), dialog);
    auto* remove = new QPushButton(QStringLiteral("Удалить"), dialog);
    auto* exportButton = new QPushButton(QStringLiteral("Экспорт…"), dialog);
    row->addWidget(go);
    row->addWidget(comment);
    row->addWidget(remove);
    row->addStretch();
    row->addWidget(exportButton);
    layout->addLayout(row);
    connect(m_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { goToFinding(item->data(Qt::UserRole).toInt()); });
    connect(go, &QPushButton::clicked, this, [this] { goToFinding(currentFindingIndex()); });
    connect(comment, &QPushButton::clicked, this, &EndoscopyFindings::editFindingComment);
    connect(remove, &QPushButton::clicked, this, &EndoscopyFindings::deleteFinding);
    connect(exportButton, &QPushButton::clicked, this, &EndoscopyFindings::exportFindings);
    connect(dialog, &QObject::destroyed, this, [this] { m_list = nullptr; });
    m_dialog = dialog;
    refreshFindingsList();
    dialog->show();
}

int EndoscopyFindings::currentFindingIndex() const
{
    if (!m_dialog || !m_list || !m_list->currentItem())
        return -1;
    return m_list->currentItem()->data(Qt::UserRole).toInt();
}

void EndoscopyFindings::refreshFindingsList()
{
    if (!m_list)
        return;
    m_list->clear();
    for (int i = 0; i < m_findings.size(); ++i) {
        const Finding& f = m_findings[i];
        QString text = QStringLiteral("%1. %2").arg(i + 1).arg(f.comment);
        if (f.sizeMm > 0)
            text += QStringLiteral(" — %1 мм").arg(fixed(f.sizeMm, 1));
        auto* item = new QListWidgetItem(text, m_list);
        if (!f.frameImage.isNull())
            item->setIcon(QIcon(QPixmap::fromImage(
                f.frameImage.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation))));
        item->setData(Qt::UserRole, i);
    }
}

void EndoscopyFindings::editFindingComment()
{
    const int i = currentFindingIndex();
    if (i < 0 || i >= m_findings.size())
        return;
    askComment(m_dialogParent, this, QStringLiteral("Находка %1").arg(i + 1), m_findings[i].comment,
               [this, i](const QString& text) {
                   if (i < m_findings.size()) {
                       m_findings[i].comment = text;
                       refreshFindingsList();
                   }
               });
}

void EndoscopyFindings::deleteFinding()
{
    const int i = currentFindingIndex();
    if (i < 0 || i >= m_findings.size())
        return;
    m_findings.removeAt(i);
    updateCounter();
    refreshFindingsList();
}

void EndoscopyFindings::goToFinding(int index)
{
    if (index < 0 || index >= m_findings.size() || !m_scene.fusion)
        return;
    const Finding& f = m_findings[index];
    const QList<analysis::EndoscopyPathSample>& samples = m_navigation->samples();
    const int n = int(samples.size());
    int nearest = -1;
    float best = 1e9f;
    for (int i = 0; i < n; ++i) {
        const float d = (samples[i].position - f.cameraPosition).length();
        if (d < best) {
            best = d;
            nearest = i;
        }
    }
    if (nearest >= 0 && best <= 4.0f) {
        m_navigation->moveToSample(nearest);
        m_view->perspective().lookAt(f.target);
        return;
    }
    m_navigation->setPendingLookTarget(f.target);
    const Point camera = m_scene.modelToPatient(f.cameraPosition), target = m_scene.modelToPatient(f.target);
    emit seedChosen(camera, Point{target[0] - camera[0], target[1] - camera[1], target[2] - camera[2]});
}

QString EndoscopyFindings::findingsSummaryText() const
{
    if (m_findings.isEmpty())
        return QString();
    QString out = QStringLiteral("Серия: %1. Находок: %2.\n").arg(m_scene.title).arg(m_findings.size());
    for (int i = 0; i < m_findings.size(); ++i) {
        const Finding& f = m_findings[i];
        out += QStringLiteral("%1. %2").arg(i + 1).arg(f.comment);
        if (f.sizeMm > 0)
            out += QStringLiteral(", размер ≈ %1 мм").arg(fixed(f.sizeMm, 1));
        out += QStringLiteral("; координаты (пациент, мм): X %1, Y %2, Z %3")
                   .arg(fixed(f.patientPosition[0], 1), fixed(f.patientPosition[1], 1), fixed(f.patientPosition[2], 1));
        out += QStringLiteral("; ≈ %1 мм от начала маршрута.\n").arg(fixed(f.distanceMm, 0));
    }
    out += QStringLiteral("Размеры ориентировочные (по границе стенки в 3D-виде).");
    return out;
}

void EndoscopyFindings::exportFindings()
{
    if (m_findings.isEmpty()) {
        endoscopyui::showBox(m_dialogParent, m_scene.title, false, QStringLiteral("Находок пока нет."));
        return;
    }
    auto* dialog = new QFileDialog(m_dialogParent, QStringLiteral("Папка для экспорта находок"), QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        if (!folder.isEmpty())
            exportFindingsTo(folder);
    });
    dialog->open();
}

bool EndoscopyFindings::exportFindingsTo(const QString& chosen)
{
    QDir dir(chosen);
    const QString name =
        QStringLiteral("endoscopy_findings_%1").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    if (!dir.mkpath(name) || !dir.cd(name)) {
        endoscopyui::showBox(m_dialogParent, m_scene.title, true,
                             QStringLiteral("Не удалось создать папку в %1").arg(QDir::toNativeSeparators(chosen)));
        return false;
    }
    QString html = QStringLiteral(
        "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Находки эндоскопии</title><style>"
        "body{font-family:Arial,sans-serif;margin:24px;color:#222}.f{border:1px solid #ccc;border-radius:8px;"
        "padding:12px;margin:12px 0}img{max-width:48%;margin-right:1%;vertical-align:top}</style></head><body>");
    html += QStringLiteral("<h1>Виртуальная эндоскопия — находки</h1><p>%1</p>").arg(m_scene.title.toHtmlEscaped());
    for (int i = 0; i < m_findings.size(); ++i) {
        const Finding& f = m_findings[i];
        const int k = i + 1;
        const QString view = QStringLiteral("finding_%1_view.png").arg(k);
        const QString slices = QStringLiteral("finding_%1_slices.png").arg(k);
        // Images that fail to save are simply missing from the folder.
        if (!f.frameImage.isNull())
            f.frameImage.save(dir.filePath(view));
        if (!f.slicesImage.isNull())
            f.slicesImage.save(dir.filePath(slices));
        html += QStringLiteral("<div class=\"f\"><h2>%1. %2</h2><p>").arg(k).arg(f.comment.toHtmlEscaped());
        if (f.sizeMm > 0)
            html += QStringLiteral("Размер ≈ %1 мм. ").arg(fixed(f.sizeMm, 1));
        html += QStringLiteral("Координаты (пациент, мм): X %1, Y %2, Z %3. ≈ %4 мм от начала маршрута. %5</p>")
                    .arg(fixed(f.patientPosition[0], 1), fixed(f.patientPosition[1], 1), fixed(f.patientPosition[2], 1),
                         fixed(f.distanceMm, 0), f.time.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
        if (!f.frameImage.isNull())
            html += QStringLiteral("<img src=\"%1\" alt=\"кадр\">").arg(view);
        if (!f.slicesImage.isNull())
            html += QStringLiteral("<img src=\"%1\" alt=\"срезы\">").arg(slices);
        html += QStringLiteral("</div>");
    }
    html += QStringLiteral("<p style=\"color:#777\">Размеры ориентировочные. Kavrilon-dcm — программа для "
                           "ознакомительного просмотра, не медицинское изделие.</p></body></html>");
    QFile file(dir.filePath(QStringLiteral("findings.html")));
    const QByteArray bytes = html.toUtf8();
    // A full disk shows as a short write: the page is reported, not silently cut.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(bytes) != bytes.size() || !file.flush()) {
        endoscopyui::showBox(m_dialogParent, m_scene.title, true, QStringLiteral("Не удалось записать отчёт."));
        return false;
    }
    file.close();
    QDesktopServices::openUrl(QUrl::fromLocalFile(file.fileName()));
    return true;
}
