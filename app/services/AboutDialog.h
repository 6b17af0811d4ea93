#pragma once
// The about box; it also checks the vendor's version feed, quietly at every start and on request.
// On Linux a newer version is announced with its download page; nothing is downloaded or run.

#include <QDialog>

class QNetworkReply;

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

    // One asynchronous request of the feed; silent checks show only a newer version.
    void checkForUpdates(bool silent);
    void handleUpdateReply(QWidget* parent, QNetworkReply* reply, bool silent);

signals:
    // After every check, whatever its outcome (also when nothing was shown).
    void updateCheckFinished();
};
