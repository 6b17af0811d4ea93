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
    setupUi();
    const app::Settings s = app::load();
    byAge_->setChecked(s.byAgeEnabled);
    maxAgeDays_->setValue(s.maxAgeDays); // the spin box clamps to its range
    maxAgeDays_->setEnabled(s.byAgeEnabled);
    bySize_->setChecked(s.bySizeEnabled);
    const bool inGiB = s.maxSizeBytes % kGiB == 0;
    sizeUnit_->setCurrentIndex(inGiB ? 1 : 0);
    maxSize_->setValue(double(s.maxSizeBytes) / double(inGiB ? kGiB : kMiB));
    maxSize_->setEnabled(s.bySizeEnabled);
    sizeUnit_->setEnabled(s.bySizeEnabled);
}

void SettingsDialog::setupUi()
{
    setWindowTitle(QStringLiteral("Настройки"));
    windowsize::resizeWithinScreen(this, 480, 340);
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Автоочистка локальной базы"), this);
    auto* groupLayout = new QVBoxLayout(group);

    auto* ageRow = new QHBoxLayout;
    byAge_ = new QCheckBox(QStringLiteral("Удалять исследования старше"), group);
    maxAgeDays_ = new QSpinBox(group);
    maxAgeDays_->setRange(1, 3650);
    maxAgeDays_->setSuffix(QStringLiteral(" дн."));
    ageRow->addWidget(byAge_);
    ageRow->addWidget(maxAgeDays_);
    ageRow->addStretch();
    groupLayout->addLayout(ageRow);

    auto* sizeRow = new QHBoxLayout;
    bySize_ = new QCheckBox(QStringLiteral("Не превышать размер"), group);
    maxSize_ = new QDoubleSpinBox(group);
    maxSize_->setRange(0.1, 100000);
    maxSize_->setDecimals(1);
    sizeUnit_ = new QComboBox(group);
    sizeUnit_->addItems({QStringLiteral("МБ"), QStringLiteral("ГБ")});
    sizeRow->addWidget(bySize_);
    sizeRow->addWidget(maxSize_);
    sizeRow->addWidget(sizeUnit_);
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
    connect(byAge_, &QCheckBox::toggled, maxAgeDays_, &QWidget::setEnabled);
    connect(bySize_, &QCheckBox::toggled, maxSize_, &QWidget::setEnabled);
    connect(bySize_, &QCheckBox::toggled, sizeUnit_, &QWidget::setEnabled);
}

void SettingsDialog::onSaveClicked()
{
    app::Settings s;
    s.byAgeEnabled = byAge_->isChecked();
    s.maxAgeDays = maxAgeDays_->value();
    s.bySizeEnabled = bySize_->isChecked();
    const double unit = double(sizeUnit_->currentIndex() == 1 ? kGiB : kMiB);
    s.maxSizeBytes = qint64(std::trunc(maxSize_->value() * unit));
    app::save(s);
    accept();
}
