#pragma once
// Burning a study with the portable viewer onto a blank CD or DVD: the disc is staged in a
// private folder on a pool thread, then the burn worker writes it on a thread of its own.

#include <QObject>
#include <QString>

class PortableExports;
class QWidget;

class DiscExport : public QObject {
    Q_OBJECT
public:
    // The study's files and the program copy come from `exports`; `window` parents the dialogs.
    DiscExport(PortableExports* exports, QWidget* window);

    // Asks for the recorder and the options, then returns once the staging has started.
    void burnStudyToDisc(const QString& studyUid);

private:
    void startBurn(const QString& staging, const QString& recorder, const QString& label, bool eject,
                   bool removeStaging);

    PortableExports* m_exports = nullptr;
    QWidget* m_window = nullptr;
};
