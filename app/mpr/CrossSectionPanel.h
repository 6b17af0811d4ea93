#pragma once
// A scrolling column of 21 small planes cut across a curved reformat's centreline, 1 mm apart
// around a chosen arc position, with ruler, ROI, window/level and the two-step stenosis tools.

#include "analysis/CurvedMprRenderer.h"
#include "mpr/MprViewportWidget.h"

#include <QList>
#include <QRectF>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace render {
struct FusionVolume;
}

class CrossSectionPanel : public QWidget {
    Q_OBJECT
public:
    explicit CrossSectionPanel(QWidget* parent = nullptr);
    ~CrossSectionPanel() override;

    // Keeps the volume's address: the caller keeps the volume alive while the panel exists.
    void rebuild(const render::FusionVolume& volume, const analysis::CurvedMprResult& result, double arcPositionMm,
                 double fieldOfViewMm, double windowCenter, double windowWidth);
    void clear();
    void setMeasurementMode(MprMeasurementMode mode);

    // HU statistics of the ellipse inscribed in `rect` (image pixels, pixel centres at whole
    // coordinates) over row-major raw values.
    static QString roiStatisticsText(const QList<float>& values, int width, int height, const QRectF& rect);

    // For the owner's tests and benches: the entries' widgets in offset order.
    int entryCount() const { return int(m_entries.size()); }
    // Entries are still being made (a couple per turn of the event loop after the first rebuild).
    bool isFilling() const { return m_filling; }
    MprViewportWidget* entryViewport(int i) const { return m_entries.value(i).viewport; }
    QLabel* entryCaption(int i) const { return m_entries.value(i).caption; }
    QWidget* entryFrame(int i) const { return m_entries.value(i).frame; }
    double windowCenter() const { return m_windowCenter; }
    double windowWidth() const { return m_windowWidth; }
    QLabel* stenosisLabel() const { return m_stenosisLabel; }
    QToolButton* stenosisButton() const { return m_stenosisButton; }
    QToolBar* toolBar() const { return m_toolbar; }
    QScrollArea* scrollArea() const { return m_scroll; }

signals:
    void sliceActivated(double offsetMm);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        MprViewportWidget* viewport = nullptr;
        QLabel* caption = nullptr;
        QWidget* frame = nullptr;
        double offsetMm = 0.0;
    };

    void createEntries(int count);
    void fillLater();
    void renderEntry(int index);
    void refreshImages();
    void onWindowLevelDragged(double deltaCenter, double deltaWidth);
    void scrollToCenterEntry();
    void blankAll();

    QToolBar* m_toolbar = nullptr;
    QLabel* m_stenosisLabel = nullptr;
    QToolButton* m_stenosisButton = nullptr;
    MprMeasurementMode m_mode = Ruler;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QList<Entry> m_entries;
    std::optional<double> m_wholeVessel; // the stenosis pair's whole vessel, shared by the entries
    bool m_filling = false;
    bool m_stretchAdded = false;
    const render::FusionVolume* m_volume = nullptr;
    analysis::CurvedMprResult m_result;
    double m_arcPositionMm = 0.0;
    double m_fieldOfViewMm = 40.0;
    double m_windowCenter = 40.0;
    double m_windowWidth = 400.0;
};
