#pragma once
// The TAVI and EVAR planning sheet of the MPR window: seventeen measurements, each typed in or
// taken from the measurement selected in the MPR window, with the derived annulus sizes, device
// oversizing ranges, anatomy warnings and a copyable text. Deleted when closed; nothing is kept.

#include "calc/MeasurementSheets.h"
#include "mpr/MprViewportWidget.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class LenientDoubleSpinBox;
class QGridLayout;
class QLabel;
class QTabWidget;

class ProcedurePlanningDialog : public QDialog {
    Q_OBJECT
public:
    using MeasurementProvider = std::function<std::optional<MprViewportWidget::MeasurementGeometry>()>;

    ProcedurePlanningDialog(MeasurementProvider provider, const QString& name, QWidget* parent);

    // The input of a row by its label ("Длина шейки:"), for tests and the take buttons.
    LenientDoubleSpinBox* field(const QString& label) const;
    QLabel* taviLabel() const { return taviResults; }
    QLabel* evarLabel() const { return evarResults; }
    QTabWidget* tabs() const { return tabWidget; }
    QString planningText() const;

private:
    struct Row {
        QString label;
        LenientDoubleSpinBox* box = nullptr;
    };
    LenientDoubleSpinBox* makeMeasureSpinBox(const QString& suffix, QWidget* parent);
    LenientDoubleSpinBox* addMeasureRow(QGridLayout* grid, int gridRow, const QString& label, const QString& suffix,
                                        std::optional<radiocalc::sheets::TakeRule> rule, const QString& hint, bool tavi);
    void takeMeasurement(LenientDoubleSpinBox* box, radiocalc::sheets::TakeRule rule);
    void takeAnnulusContour();
    void updateTaviResults();
    void updateEvarResults();
    radiocalc::sheets::TaviFields taviFields() const;
    radiocalc::sheets::EvarFields evarFields() const;
    double value(const QString& label) const;

    MeasurementProvider provider;
    QString name;
    QTabWidget* tabWidget = nullptr;
    QLabel* taviResults = nullptr;
    QLabel* evarResults = nullptr;
    QList<Row> rows;
};
