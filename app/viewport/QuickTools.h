#pragma once
// The six quick-tool buttons of every panel: the catalogue of tools they may carry, the stored
// slots, the configuration dialog and a process-wide notifier of saved changes.

#include "viewport/MeasurementMode.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QDialog;
class QWidget;

namespace quicktools {

struct Tool {
    MeasurementMode mode = MeasurePan;
    QString label;
    QIcon icon;
};

// A slot without a button, as stored in the setting.
constexpr int kEmptySlot = -1;
constexpr int kSlotCount = 6;

const QList<Tool>& catalogue();
QList<int> defaultSlots();
// The six slots of the quick-tool setting: defaults for a missing or wrong-length list, an empty
// slot for a mode the catalogue does not hold.
QList<int> load();
std::optional<Tool> find(int mode);
// Opens the configuration dialog window-modal and returns it at once; Save stores the slots and
// notifies. The dialog deletes itself once closed.
QDialog* showConfigDialog(QWidget* parent);

class Notifier : public QObject {
    Q_OBJECT
public:
    static Notifier* instance();

signals:
    void changed();
};

} // namespace quicktools
