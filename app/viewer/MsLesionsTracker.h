#pragma once
// What the viewer needs of the study's multiple-sclerosis lesion list: it adds the lines drawn
// with the panels' MS-lesion tool, draws the lesions it holds and follows its signals. The list
// itself (a dialog of the analysis windows) comes through the launch factories, so that the
// viewer does not know the window that implements it.

#include "analysis/MsLesions.h"

#include <QDialog>
#include <QList>
#include <QVector3D>

class MsLesionsTracker : public QDialog {
    Q_OBJECT

public:
    using QDialog::QDialog;

    // The number of the lesion that now holds the line a-b; *created tells a new lesion apart.
    virtual int addLesionAxis(const QVector3D& a, const QVector3D& b, bool* created = nullptr) = 0;
    virtual void selectLesion(int id) = 0;
    virtual const QList<MsLesion>& lesions() const = 0;
    virtual int selectedLesionId() const = 0;

signals:
    void lesionsChanged();
    void showLesionRequested(const QVector3D& center);
};
