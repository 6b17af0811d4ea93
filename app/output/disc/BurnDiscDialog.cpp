/*
 * Collects the choices for a disc burn and lets the dialog be accepted only after a fresh look at
 * the drive. Each listing of recorders runs as a job and comes back through listThen: a refresh
 * refills the drive box and the status line, while the burn button checks the new list and then
 * accepts or warns. The space needed is worked out from the tick boxes whenever it is asked for,
 * so the labels and the final check use the same sum. Boxes for viewers that are not available are
 * never created, and their pointers stay null.
 */
#include "output/disc/BurnDiscDialog.h"
#include "output/deidsettings.h"
#include "output/exportnames.h"
#include "widgets/windowsize.h"
#include "widgets/plaintext.h"
#include "services/jobs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

using Listing = std::pair<QList<disc::RecorderInfo>, QString>;

// Whether the disc is blank counts only when there is one, so presence is tested first.
QString mediaText(const disc::RecorderInfo& r)
{
    if (!r.mediaPresent)
        return QStringLiteral("нет диска");
    return r.mediaBlank ? QStringLiteral("чистый диск") : QStringLiteral("диск не пустой");
}

// The result points into the given list, so it holds only while that list lives unchanged. It is
// null when the recorder is gone, for example a USB drive unplugged between two listings.
const disc::RecorderInfo* findRecorder(const QList<disc::RecorderInfo>& list, const QString& id)
{
    for (const disc::RecorderInfo& r : list) {
        if (r.uniqueId == id)
            return &r;
    }
    return nullptr;
}

} // namespace

BurnDiscDialog::BurnDiscDialog(qint64 studyBytes, qint64 viewerBytes, qint64 macViewerBytes, qint64 windowsViewerBytes,
                               const QString& defaultLabel, QWidget* parent)
    : QDialog(parent)
    , studyBytes(studyBytes)
    , viewerBytes(viewerBytes)
    , macViewerBytes(macViewerBytes)
    , windowsViewerBytes(windowsViewerBytes)
{
    setWindowTitle(QStringLiteral("Запись на CD/DVD"));
    auto* layout = new QVBoxLayout(this);
#ifdef Q_OS_WIN
    const QString introText = QStringLiteral("Исследование будет записано на диск вместе со встроенным портативным "
                                             "просмотрщиком — вставленный диск можно будет сразу просматривать на любом "
                                             "компьютере с Windows, без установки Kavrilon-dcm.");
#else
    // The program copy on the disc is this Linux program with its libraries.
    const QString introText = QStringLiteral("Исследование будет записано на диск вместе со встроенным портативным "
                                             "просмотрщиком — вставленный диск можно будет сразу просматривать на "
                                             "компьютере с Linux (x86-64, проверено на Debian 12), без установки "
                                             "Kavrilon-dcm.");
#endif
    auto* intro = new QLabel(introText,
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    // The proposed label is cut to the same 32 characters that typing is limited to.
    labelEdit = new QLineEdit(defaultLabel.left(32), this);
    labelEdit->setObjectName(QStringLiteral("discLabel"));
    labelEdit->setMaxLength(32);
    labelEdit->setToolTip(QStringLiteral("Метка тома диска — до 32 символов (ограничение формата ISO9660)."));
    form->addRow(QStringLiteral("Название/метка диска:"), labelEdit);
    auto* driveRow = new QHBoxLayout;
    recorderBox = new QComboBox(this);
    recorderBox->setObjectName(QStringLiteral("recorders"));
    refreshButton = new QPushButton(QStringLiteral("Обновить"), this);
    refreshButton->setToolTip(
        QStringLiteral("Обновить список приводов и состояние носителя (например, после того как вставили диск)."));
    driveRow->addWidget(recorderBox, 1);
    driveRow->addWidget(refreshButton, 0);
    form->addRow(QStringLiteral("Привод:"), driveRow);
    layout->addLayout(form);

    requiredLabel = new QLabel(this);
    requiredLabel->setObjectName(QStringLiteral("required"));
    requiredLabel->setStyleSheet(QStringLiteral("color: #999;"));
    layout->addWidget(requiredLabel);
    statusLabel = new QLabel(this);
    statusLabel->setTextFormat(Qt::PlainText); // drive names and the burner's texts
    statusLabel->setObjectName(QStringLiteral("status"));
    statusLabel->setWordWrap(true);
    layout->addWidget(statusLabel);

    // Adds each box at the end of the layout, so the order of the calls below is the order on
    // screen. An empty tip leaves the box without a tooltip.
    auto box = [this, layout](const QString& text, bool on, const QString& tip) {
        auto* b = new QCheckBox(text, this);
        b->setChecked(on);
        if (!tip.isEmpty())
            b->setToolTip(tip);
        layout->addWidget(b);
        return b;
    };
    anonymizeBox = box(QStringLiteral("Анонимизировать снимки (удалить ФИО/ID пациента из DICOM-тегов)"), false, {});
    // The options of anonymised copies, as the image export remembers them.
    const dicom::deid::Options remembered = deidsettings::load();
    keepIntervalsBox = box(QStringLiteral("Сохранить интервалы между датами (даты сдвинуты)"), remembered.retainTemporal,
                           {});
    cleanDescriptionsBox = box(QStringLiteral("Оставить описания, очистив их"), remembered.cleanDescriptors, {});
    // Both depend on anonymising, which starts unticked. They show the remembered choice but stay
    // greyed out, indented under the box that enables them.
    for (QCheckBox* b : {keepIntervalsBox, cleanDescriptionsBox}) {
        b->setEnabled(false);
        b->setContentsMargins(20, 0, 0, 0);
    }
    losslessBox = box(
        QStringLiteral("Сжимать снимки без потери качества (JPEG-LS Lossless)"), true,
        QStringLiteral("Пересжимает пиксельные данные без единой потери качества (не то же самое, что обычный JPEG!) — "
                       "обычно уменьшает размер в 2-3 раза на типичных КТ/МРТ. \"Требуется места\" ниже пересчитывается "
                       "по ОЦЕНОЧНОМУ коэффициенту ~2× — точный размер заранее неизвестен, т.к. зависит от содержимого "
                       "конкретных снимков, реальный результат после записи может отличаться."));
    ejectBox = box(QStringLiteral("Извлечь диск после завершения записи"), true, {});
    deleteBox = box(QStringLiteral("Удалить временные файлы после записи"), true, {});
    // AutoPlay starts a Windows program: the box is offered only when a Windows viewer goes along.
    if (windowsViewerBytes > 0) {
        autorunBox = box(
            QStringLiteral("Автозапуск просмотрщика при установке диска (autorun.inf)"), true,
            QStringLiteral("Windows AutoPlay предложит запустить просмотрщик, когда диск вставят в привод. Начиная с "
                           "Windows 7 система из соображений безопасности НЕ запускает программы автоматически без "
                           "подтверждения пользователя — это ограничение самой ОС, не Kavrilon-dcm: пользователю нужно "
                           "будет нажать один раз в окне AutoPlay (или же просто открыть диск и запустить exe-файл "
                           "вручную, если AutoPlay отключён)."));
    }
    // A size of zero means there is no such viewer to add; macBox then stays null, and the getters
    // and the size sum treat it as unticked.
    if (macViewerBytes > 0) {
        macBox = box(QStringLiteral("Включить также просмотрщик для macOS (+%1)").arg(formatSize(macViewerBytes)), true,
                     QStringLiteral("Диск сможет открыться и на Mac (найден готовый Kavrilon.app), но станет больше и "
                                    "будет писаться дольше — выключите, если диск нужен только для Windows."));
    }
    if (windowsViewerBytes > 0) {
        windowsBox = box(QStringLiteral("Включить также просмотрщик для Windows (+%1)").arg(formatSize(windowsViewerBytes)),
                         true,
                         QStringLiteral("Диск сможет открыться и на Windows (найден готовый портативный набор), но станет "
                                        "больше и будет писаться дольше — выключите, если диск нужен только для Mac."));
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton* burn = buttons->addButton(QStringLiteral("Записать"), QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);
    windowsize::resizeWithinScreen(this, 460, 0);

    // The signals are connected after the boxes have their starting values, so setting those
    // values triggers no handler and writes no setting back.
    connect(refreshButton, &QPushButton::clicked, this, &BurnDiscDialog::refreshRecorders);
    connect(losslessBox, &QCheckBox::toggled, this, &BurnDiscDialog::updateStatusLabels);
    connect(anonymizeBox, &QCheckBox::toggled, this, &BurnDiscDialog::onAnonymizeToggled);
    // Stored at the moment of the click, so the choice is remembered even if the dialog is then
    // cancelled.
    connect(keepIntervalsBox, &QCheckBox::toggled, this, &deidsettings::setKeepDateIntervals);
    connect(cleanDescriptionsBox, &QCheckBox::toggled, this, &deidsettings::setCleanDescriptions);
    // Either pointer may be null here, as these boxes exist only when their viewer does. The base
    // viewer has no box, because its size is always counted.
    for (QCheckBox* b : {macBox, windowsBox}) {
        if (b)
            connect(b, &QCheckBox::toggled, this, &BurnDiscDialog::updateStatusLabels);
    }
    connect(recorderBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &BurnDiscDialog::updateStatusLabels);
    // Only "Записать" may accept, and only through the checks; the box's own accepted is not used.
    connect(burn, &QPushButton::clicked, this, &BurnDiscDialog::onContinueClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Comes last because the result fills widgets created above. The call returns at once, and
    // until the listing arrives the drive box is empty and no recorder counts as selected.
    refreshRecorders();
}

BurnDiscDialog::~BurnDiscDialog() = default;

// Empty when nothing can be burned to: the box is disabled after a listing without drives, and its
// index is -1 before the first listing. The burn button relies on this to refuse.
QString BurnDiscDialog::selectedRecorderUniqueId() const
{
    if (!recorderBox->isEnabled() || recorderBox->currentIndex() < 0)
        return QString();
    return recorderBox->currentData().toString();
}

// The label without outer spaces, the same form that the burn button tests for being empty.
QString BurnDiscDialog::packageTitle() const
{
    return labelEdit->text().trimmed();
}

bool BurnDiscDialog::anonymize() const { return anonymizeBox->isChecked(); }
// The box may show a remembered tick while it is greyed out, so the tick counts only together with
// anonymising. The same holds for cleanDescriptions.
bool BurnDiscDialog::keepDateIntervals() const { return anonymize() && keepIntervalsBox->isChecked(); }
bool BurnDiscDialog::cleanDescriptions() const { return anonymize() && cleanDescriptionsBox->isChecked(); }
bool BurnDiscDialog::compressLossless() const { return losslessBox->isChecked(); }
bool BurnDiscDialog::ejectOnCompletion() const { return ejectBox->isChecked(); }
bool BurnDiscDialog::deleteStagingAfterBurn() const { return deleteBox->isChecked(); }
// Tests the pointer first, since the box may not have been created; the two viewer getters below
// do the same.
bool BurnDiscDialog::writeAutorun() const { return autorunBox && autorunBox->isChecked(); }
bool BurnDiscDialog::includeMacViewer() const { return macBox && macBox->isChecked(); }
bool BurnDiscDialog::includeWindowsViewer() const { return windowsBox && windowsBox->isChecked(); }

// Compression is estimated to halve the study, while the viewers count in full. For example, a
// study of 1000 MB with compression, a viewer of 60 MB and a ticked macOS viewer of 80 MB need 500
// + 60 + 80 = 640 MB.
qint64 BurnDiscDialog::requiredBytes() const
{
    qint64 r = losslessBox->isChecked() ? qint64(double(studyBytes) * 0.5) : studyBytes;
    r += viewerBytes;
    if (includeMacViewer())
        r += macViewerBytes;
    if (includeWindowsViewer())
        r += windowsViewerBytes;
    return r;
}

// Uses binary units and changes to gigabytes from 1024 MB on. 734003200 bytes give 700.0 and stay
// in megabytes; 4700372992 bytes are 4482.6 MB and are shown as 4.38 in gigabytes. Zero and
// negative sizes are both shown as zero.
QString BurnDiscDialog::formatSize(qint64 bytes)
{
    if (bytes <= 0)
        return QStringLiteral("0 МБ");
    const double m = double(bytes) / 1048576.0;
    if (m >= 1024.0)
        return QStringLiteral("%1 ГБ").arg(m / 1024.0, 0, 'f', 2);
    return QStringLiteral("%1 МБ").arg(m, 0, 'f', 1);
}

void BurnDiscDialog::listThen(std::function<void(const QList<disc::RecorderInfo>&, const QString&)> then)
{
    // The dialog owns the watcher. If the dialog is destroyed while a drive is still being read,
    // the watcher and its connection go with it and then is not called, so callbacks may capture
    // the dialog.
    auto* watcher = new QFutureWatcher<Listing>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, then] {
        // The result is copied out before the callback runs. The watcher is removed with
        // deleteLater because this code runs inside its own signal.
        const Listing result = watcher->result();
        watcher->deleteLater();
        then(result.first, result.second);
    });
    // The future is set only after the connection is made, so a listing that finishes at once is
    // not missed. The job captures nothing from the dialog and returns the list and the error text
    // together.
    watcher->setFuture(jobs::future([] {
        QString error;
        QList<disc::RecorderInfo> list = disc::listRecorders(&error);
        return Listing(std::move(list), error);
    }));
}

void BurnDiscDialog::refreshRecorders()
{
    // Taken before the listing starts, so that the user's drive can be selected again once the box
    // has been refilled.
    const QString remembered = selectedRecorderUniqueId();
    // Locked until the result arrives, so clicks cannot pile up several listings of the same
    // drive.
    refreshButton->setEnabled(false);
    listThen([this, remembered](const QList<disc::RecorderInfo>& list, const QString& error) {
        refreshButton->setEnabled(true);
        fillRecorders(list, error, remembered);
    });
}

void BurnDiscDialog::fillRecorders(const QList<disc::RecorderInfo>& list, const QString& error,
                                   const QString& remembered)
{
    // Kept because updateStatusLabels looks up the selected drive here; the box itself holds only
    // the caption and the ID.
    recorders = list;
    {
        // One status update after the refill, not one per added item.
        const QSignalBlocker block(recorderBox);
        recorderBox->clear();
        // The caption is for reading, and the unique ID stored with it is what identifies the
        // drive afterwards.
        for (const disc::RecorderInfo& r : list)
            recorderBox->addItem(QStringLiteral("%1 (%2)").arg(r.displayName, mediaText(r)), r.uniqueId);
        if (!list.isEmpty()) {
            recorderBox->setEnabled(true);
            // findData gives -1 for a drive that has disappeared, and the first one is chosen
            // then, as it is on the first listing when nothing is remembered.
            const int index = remembered.isEmpty() ? -1 : recorderBox->findData(remembered);
            recorderBox->setCurrentIndex(index >= 0 ? index : 0);
        }
    }
    if (list.isEmpty()) {
        // Disabling the box also tells updateStatusLabels, called below, to leave the message set
        // here in place; with the box enabled it would clear it.
        recorderBox->setEnabled(false);
        statusLabel->setText(error.isEmpty() ? QStringLiteral("Оптический привод не найден.") : error);
        statusLabel->setStyleSheet(QStringLiteral("color: #e05252;"));
        windowsize::growToContents(this);
    }
    updateStatusLabels();
}

// Runs after each refill, on a change of drive and when a box that affects the size is toggled. It
// works from the stored listing and does not touch the drive, so it is cheap enough to call on
// each click.
void BurnDiscDialog::updateStatusLabels()
{
    const qint64 r = requiredBytes();
    requiredLabel->setText(losslessBox->isChecked()
                               ? QStringLiteral("Требуется места: ~%1 (оценочно, со сжатием)").arg(formatSize(r))
                               : QStringLiteral("Требуется места: %1").arg(formatSize(r)));
    // Nothing is selected. An enabled box means the first listing is still under way, so the line
    // is emptied; a disabled one means no drive was found, and that message must stay.
    if (recorderBox->currentIndex() < 0) {
        if (recorderBox->isEnabled())
            statusLabel->clear();
        return;
    }
    // The state as the last listing read it: a refresh or "Записать" reads the drive again.
    const disc::RecorderInfo* found = findRecorder(recorders, recorderBox->currentData().toString());
    if (!found)
        return;
    // The order of the cases matters: free space is looked at only once a blank disc is known to
    // be there. Zero or less means the free space is unknown, which does not count as too little.
    // With 640 MB needed, 600 MB free gives the red message, 700 MB the green one, and 0 the grey
    // one.
    QString text;
    QString style;
    if (!found->mediaPresent) {
        text = QStringLiteral("В приводе нет диска — вставьте чистый CD/DVD и нажмите \"Обновить\".");
        style = QStringLiteral("color: #e0a020;");
    } else if (!found->mediaBlank) {
        text = QStringLiteral("Диск в приводе не пустой. Запись поддерживает только чистые диски — вставьте новый CD/DVD.");
        style = QStringLiteral("color: #e05252;");
    } else if (found->freeBytes > 0 && found->freeBytes < r) {
        text = QStringLiteral("На диске недостаточно места: свободно %1, требуется %2. Используйте DVD вместо CD.")
                   .arg(formatSize(found->freeBytes), formatSize(r));
        style = QStringLiteral("color: #e05252;");
    } else if (found->freeBytes <= 0) {
        text = QStringLiteral("Готово к записи. Свободное место на диске заранее не определяется на этой платформе — "
                              "запись сама покажет ошибку, если места не хватит.");
        style = QStringLiteral("color: #9aa0a6;");
    } else {
        text = QStringLiteral("Готово к записи. Свободно на диске: %1.").arg(formatSize(found->freeBytes));
        style = QStringLiteral("color: #4caf6a;");
    }
    statusLabel->setText(text);
    statusLabel->setStyleSheet(style);
    windowsize::growToContents(this); // a longer status takes more lines
}

// The proposed label is the patient's name and ID, and the volume label and "autorun.inf" carry
// it: an anonymised disc gets the neutral name of the anonymised files instead, fixed while the box
// stays ticked; unticking gives the earlier label back.
void BurnDiscDialog::onAnonymizeToggled(bool on)
{
    if (on) {
        // Saved before the text is replaced, otherwise the user's own label would be lost. The
        // field is read-only while the box is ticked, so this copy cannot fall behind.
        namedLabel = labelEdit->text();
        labelEdit->setText(exportnames::anonymousFolderName());
    } else {
        labelEdit->setText(namedLabel);
    }
    labelEdit->setReadOnly(on);
    // Only the enabled state changes. The ticks stay as they were, and the getters ignore them
    // when anonymising is off.
    keepIntervalsBox->setEnabled(on);
    cleanDescriptionsBox->setEnabled(on);
}

void BurnDiscDialog::warn(const QString& text)
{
    // Opened, not waited for: a warning may come from the drive listing's completion.
    plaintext::notify(QMessageBox::Warning, this, QStringLiteral("Запись на диск"), text);
}

void BurnDiscDialog::onContinueClicked()
{
    // A second click while the drive is being read does nothing; otherwise two listings would each
    // end in a warning or in accepting the dialog.
    if (continuing)
        return;
    // Both checks need no drive access, so they come before the slow listing and leave the flag
    // unset when they fail.
    if (labelEdit->text().trimmed().isEmpty()) {
        warn(QStringLiteral("Укажите название/метку диска."));
        return;
    }
    if (selectedRecorderUniqueId().isEmpty()) {
        warn(QStringLiteral("Выберите привод для записи."));
        return;
    }
    // The medium may have changed since the last look: read it again, off the GUI thread.
    continuing = true;
    // The flag is cleared before the check, so the user can press the button again after a
    // warning.
    listThen([this](const QList<disc::RecorderInfo>& list, const QString&) {
        continuing = false;
        finishContinue(list);
    });
}

// Decides on the list just read and not on the stored one; neither the stored list nor the status
// line is updated here. Each refusal warns and leaves the dialog open with the choices kept.
void BurnDiscDialog::finishContinue(const QList<disc::RecorderInfo>& list)
{
    // The selection is read now, when the listing has finished, so it is the drive chosen at this
    // moment that is checked. A drive no longer in the list is reported like one without a disc.
    const disc::RecorderInfo* found = findRecorder(list, selectedRecorderUniqueId());
    if (!found || !found->mediaPresent) {
        warn(QStringLiteral("В выбранном приводе нет диска."));
        return;
    }
    if (!found->mediaBlank) {
        warn(QStringLiteral("Диск в приводе не пустой — эта функция поддерживает только чистые диски. Вставьте новый "
                            "CD/DVD."));
        return;
    }
    // The space needed is worked out again here, so boxes toggled during the listing are counted.
    // Unknown free space, given as zero or less, passes: the burn itself then has to report a disc
    // that is too small.
    if (found->freeBytes > 0 && found->freeBytes < requiredBytes()) {
        warn(QStringLiteral("На диске недостаточно места (свободно %1, требуется %2). Используйте диск большей ёмкости.")
                 .arg(formatSize(found->freeBytes), formatSize(requiredBytes())));
        return;
    }
    // The only place where the dialog is accepted. The caller can then rely on a label that was
    // not blank at the click and a drive that held a blank disc at the last listing.
    accept();
}
