#pragma once
// A waveform object in the viewer: its multiplex groups to choose from, paper speed and gain,
// the paper itself with the caliper, the caliper's reading and the stored annotations listed.

#include "dicom/WaveformFile.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QListWidget;
class QScrollArea;
class WaveformView;

class WaveformPanel : public QWidget {
    Q_OBJECT
public:
    explicit WaveformPanel(QWidget* parent = nullptr);

    void setDocument(const dicom::WaveformDocument& document);
    WaveformView* view() const { return m_view; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QComboBox* groupBox() const { return m_groups; }
    QComboBox* speedBox() const { return m_speed; }
    QComboBox* gainBox() const { return m_gain; }
    QListWidget* annotationList() const { return m_annotations; }
    QLabel* caliperLabel() const { return m_caliper; }

private:
    void showGroup(int index);

    dicom::WaveformDocument m_document;
    QComboBox* m_groups = nullptr;
    QComboBox* m_speed = nullptr;
    QComboBox* m_gain = nullptr;
    QScrollArea* m_scroll = nullptr;
    WaveformView* m_view = nullptr;
    QLabel* m_caliper = nullptr;
    QListWidget* m_annotations = nullptr;
};
