/*
 * Edits the clean-up policy of the local archive: a maximum age and a maximum size, each with its
 * own switch. The constructor builds the widgets, then fills them from db::cleanup::load(); saving
 * collects them into a new Settings and passes it to db::cleanup::save(). The size is kept in
 * bytes but shown in binary megabytes or gigabytes, so loading and saving convert in opposite
 * directions.
 */
#include "SettingsDialog.h"

#include "db/Settings.h"
#include "widgets/windowsize.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace {
constexpr qint64 kMiB = qint64(1) << 20;
constexpr qint64 kGiB = qint64(1) << 30;
} // namespace

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent)
{
    // Must come first: it creates the widgets that the lines below fill, and makes the
    // connections.
    setupUi();
    const db::cleanup::Settings s = db::cleanup::load();
    m_byAge->setChecked(s.byAgeEnabled);
    m_maxAgeDays->setValue(s.maxAgeDays); // the spin box clamps to its range
    // Set by hand because toggled is emitted only on a change: a new box is unchecked, so
    // setChecked(false) would leave the field enabled.
    m_maxAgeDays->setEnabled(s.byAgeEnabled);
    m_bySize->setChecked(s.bySizeEnabled);
    // Gigabytes are chosen only for a whole number of them: 5368709120 bytes show as 5 GB, while
    // 1610612736 bytes (one and a half) show as 1536 MB.
    const bool inGiB = s.maxSizeBytes % kGiB == 0;
    m_sizeUnit->setCurrentIndex(inGiB ? 1 : 0);
    m_maxSize->setValue(double(s.maxSizeBytes) / double(inGiB ? kGiB : kMiB));
    m_maxSize->setEnabled(s.bySizeEnabled);
    m_sizeUnit->setEnabled(s.bySizeEnabled);
}

void SettingsDialog::setupUi()
{
    setWindowTitle(QStringLiteral("Настройки"));
    windowsize::resizeWithinScreen(this, 480, 340);
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Автоочистка локальной базы"), this);
    auto* groupLayout = new QVBoxLayout(group);

    auto* ageRow = new QHBoxLayout;
    m_byAge = new QCheckBox(QStringLiteral("Удалять исследования старше"), group);
    m_maxAgeDays = new QSpinBox(group);
    m_maxAgeDays->setRange(1, 3650);
    m_maxAgeDays->setSuffix(QStringLiteral(" дн."));
    ageRow->addWidget(m_byAge);
    ageRow->addWidget(m_maxAgeDays);
    ageRow->addStretch();
    groupLayout->addLayout(ageRow);

    auto* sizeRow = new QHBoxLayout;
    m_bySize = new QCheckBox(QStringLiteral("Не превышать размер"), group);
    m_maxSize = new QDoubleSpinBox(group);
    // The lower bound keeps a zero limit from being entered.
    m_maxSize->setRange(0.1, 100000);
    m_maxSize->setDecimals(1);
    m_sizeUnit = new QComboBox(group);
    // The order matters: index 0 is megabytes and index 1 gigabytes, both when loading and when
    // saving. Changing the unit leaves the number as it is, so 5 MB becomes 5 GB.
    m_sizeUnit->addItems({QStringLiteral("МБ"), QStringLiteral("ГБ")});
    sizeRow->addWidget(m_bySize);
    sizeRow->addWidget(m_maxSize);
    sizeRow->addWidget(m_sizeUnit);
    sizeRow->addStretch();
    groupLayout->addLayout(sizeRow);

    auto* note = new QLabel(
        QStringLiteral("Автоочистка запускается при каждом старте программы, удаляет самые старые "
                       "исследования (по дате исследования) — сначала запись в базе, и заодно файлы, "
                       "если они лежат в управляемом хранилище приложения (импортированы через ZIP "
                       "или скачаны с PACS — для обычного \"Импорт папки…\" удаляется только запись, "
                       "файлы не трогаются). Исследования с включённой защитой от удаления (правый "
                       "клик в списке → \"Защитить от удаления\") автоочистка не трогает никогда."),
        group);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #999; font-size: 11px;"));
    groupLayout->addWidget(note);
    layout->addWidget(group);
    layout->addStretch();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::onSaveClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_byAge, &QCheckBox::toggled, m_maxAgeDays, &QWidget::setEnabled);
    connect(m_bySize, &QCheckBox::toggled, m_maxSize, &QWidget::setEnabled);
    connect(m_bySize, &QCheckBox::toggled, m_sizeUnit, &QWidget::setEnabled);
}

// Stores both limits even when their switches are off, so a disabled limit keeps its number for
// later.
void SettingsDialog::onSaveClicked()
{
    db::cleanup::Settings s;
    s.byAgeEnabled = m_byAge->isChecked();
    s.maxAgeDays = m_maxAgeDays->value();
    s.bySizeEnabled = m_bySize->isChecked();
    const double unit = double(m_sizeUnit->currentIndex() == 1 ? kGiB : kMiB);
    // The fraction of a byte is cut: 0.1 GB is 107374182.4 and is stored as 107374182. That is no
    // whole gigabyte, so the next opening shows 102.4 MB.
    s.maxSizeBytes = qint64(std::trunc(m_maxSize->value() * unit));
    db::cleanup::save(s);
    accept();
}
