#include "vrt3d/EndoscopyScene.h"

#include <QMessageBox>

bool EndoscopyScene::patientToModel(const Point& patient, QVector3D* model) const
{
    if (!renderVolume)
        return false;
    return analysis::patientToModel(*renderVolume, fusion ? &fusion->geometry : nullptr, patient, model);
}

EndoscopyScene::Point EndoscopyScene::modelToPatient(const QVector3D& model) const
{
    if (!renderVolume)
        return {model.x(), model.y(), model.z()};
    return analysis::modelToPatient(*renderVolume, fusion ? &fusion->geometry : nullptr, model);
}

namespace endoscopyui {

void showBox(QWidget* parent, const QString& title, bool warning, const QString& text)
{
    auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, title, text,
                                QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

} // namespace endoscopyui
