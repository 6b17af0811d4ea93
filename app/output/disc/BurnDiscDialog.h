#pragma once
// Asks for the label, the recorder and the options of a disc burn and shows the space the disc
// needs against the free space of the medium. It burns nothing; the study browser reads the
// getters after exec(). Recorders are listed on a pool thread: the dialog never waits for a drive.

#include "output/disc/disc.h"

#include <QDialog>
#include <QList>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class BurnDiscDialog : public QDialog {
    Q_OBJECT
public:
    BurnDiscDialog(qint64 studyBytes, qint64 viewerBytes, qint64 macViewerBytes, qint64 windowsViewerBytes,
                   const QString& defaultLabel, QWidget* parent = nullptr);
    ~BurnDiscDialog() override;

    QString selectedRecorderUniqueId() const;
    QString packageTitle() const;
    bool anonymize() const;
    bool keepDateIntervals() const; // anonymised: dates shifted, intervals kept
    bool cleanDescriptions() const; // anonymised: descriptions kept, cleaned
    bool compressLossless() const;
    bool ejectOnCompletion() const;
    bool deleteStagingAfterBurn() const;
    bool writeAutorun() const;
    bool includeMacViewer() const;
    bool includeWindowsViewer() const;
    qint64 requiredBytes() const;

    static QString formatSize(qint64 bytes);

    void refreshRecorders();
    void updateStatusLabels();
    void onContinueClicked();

private:
    // Lists on a pool thread and hands the list to then on the GUI thread.
    void listThen(std::function<void(const QList<disc::RecorderInfo>&, const QString&)> then);
    void fillRecorders(const QList<disc::RecorderInfo>& list, const QString& error, const QString& remembered);
    void finishContinue(const QList<disc::RecorderInfo>& list);
    void warn(const QString& text);
    void onAnonymizeToggled(bool on);

    qint64 studyBytes = 0;
    qint64 viewerBytes = 0;
    qint64 macViewerBytes = 0;
    qint64 windowsViewerBytes = 0;
    QList<disc::RecorderInfo> recorders; // as the last listing found them
    bool continuing = false;
    QString namedLabel; // the label typed or proposed while the disc is not anonymised

    QLineEdit* labelEdit = nullptr;
    QComboBox* recorderBox = nullptr;
    QPushButton* refreshButton = nullptr;
    QLabel* requiredLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QCheckBox* anonymizeBox = nullptr;
    QCheckBox* keepIntervalsBox = nullptr;
    QCheckBox* cleanDescriptionsBox = nullptr;
    QCheckBox* losslessBox = nullptr;
    QCheckBox* ejectBox = nullptr;
    QCheckBox* deleteBox = nullptr;
    QCheckBox* autorunBox = nullptr;
    QCheckBox* macBox = nullptr;
    QCheckBox* windowsBox = nullptr;
};
