#pragma once
// The print command's layout question: sheet orientation, the grid (by hand, one of nine presets,
// or automatic) and which images of the series are printed. Selects nothing itself; the caller
// reads the answers after exec().

#include <QDialog>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QRadioButton;
class QSpinBox;
class QToolButton;

class PageLayoutDialog : public QDialog {
    Q_OBJECT
public:
    explicit PageLayoutDialog(int seriesSize, QWidget* parent = nullptr);

    bool isLandscape() const;
    int rows() const;
    int columns() const;
    bool autoGrid() const;
    int sliceSelectionMode() const;
    int everyNthValue() const;
    int totalFramesValue() const;

    void selectPreset(int rows, int columns);
    void updateSliceModeControlsEnabled();

    // The preset button with id 0..8 (rows × columns as in the table of presets).
    QToolButton* presetButton(int id) const;

private:
    void onGridEditedByHand();
    void onAutoGridToggled(bool on);
    static QIcon presetIcon(int rows, int columns, bool checked);

    QRadioButton* portrait = nullptr;
    QRadioButton* landscape = nullptr;
    QButtonGroup* presetGroup = nullptr;
    QSpinBox* rowsSpin = nullptr;
    QSpinBox* columnsSpin = nullptr;
    QCheckBox* autoGridCheck = nullptr;
    QButtonGroup* selectionGroup = nullptr;
    QSpinBox* everyNthSpin = nullptr;
    QSpinBox* totalFramesSpin = nullptr;
};
