// Passive labels of the plane viewport: they take no press, and each ROI label is laid beside its
// ROI where it covers no other record and no other label of the slice (labelclearance).
#include "mpr/MprPlaneMeasurements.h"

#include "mpr/MprPlanePicture.h"
#include "viewport/LabelClearance.h"
#include "viewport/MeasurementController.h"
#include "viewport/MeasurementTools.h"

void MprPlaneMeasurements::setLabelsPassive(bool passive)
{
    m_labelsPassive = passive;
    if (m_editTool)
        m_editTool->setLabelsGrab(!passive);
    keepLabelsClear();
}

void MprPlaneMeasurements::setEditedByOutlineOnly(bool on)
{
    setLabelsPassive(on);
    if (m_editTool)
        m_editTool->setInteriorsGrab(!on);
}

void MprPlaneMeasurements::keepLabelsClear()
{
    if (!m_labelsPassive || !m_picture.hasPicture())
        return;
    labelclearance::keepClear(*m_engine, *m_picture.view(), sliceKey(),
                              [](MeasurementMode mode) { return mode == MeasureRoiEllipse; });
}
