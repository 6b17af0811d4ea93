#include "mpr/MprPaneLayout.h"

#include <QSplitter>
#include <QStackedLayout>
#include <QTimer>

MprPaneLayout::MprPaneLayout(const std::array<MprViewportWidget*, 3>& views, QWidget* volumeView, QWidget* central,
                             std::function<void()> fitPlanes)
    : QObject(central), m_views(views), m_volumeView(volumeView), m_fitPlanes(std::move(fitPlanes))
{
    m_gridColumn = new QSplitter(Qt::Vertical, central);
    m_gridTop = new QSplitter(Qt::Horizontal, m_gridColumn);
    m_gridBottom = new QSplitter(Qt::Horizontal, m_gridColumn);
    m_threeRow = new QSplitter(Qt::Horizontal, central);
    m_threeRight = new QSplitter(Qt::Vertical, m_threeRow);
    m_gridTop->addWidget(m_views[Axial]);
    m_gridTop->addWidget(m_views[Coronal]);
    m_gridBottom->addWidget(m_views[Sagittal]);
    m_gridBottom->addWidget(m_volumeView);
    m_stack = new QStackedLayout;
    m_stack->addWidget(m_gridColumn);
    m_stack->addWidget(m_threeRow);
}

void MprPaneLayout::setThreePaneLayout(bool on)
{
    if (on == m_threePane)
        return;
    m_threePane = on;
    if (m_maximized)
        toggleMaximizedPane(m_maximized);
    if (on) {
        m_threeRow->insertWidget(0, m_views[Coronal]);
        m_threeRight->addWidget(m_views[Sagittal]);
        m_threeRight->addWidget(m_views[Axial]);
        m_volumeView->hide();
    } else {
        m_gridTop->addWidget(m_views[Axial]);
        m_gridTop->addWidget(m_views[Coronal]);
        m_gridBottom->addWidget(m_views[Sagittal]);
        m_gridBottom->addWidget(m_volumeView);
        m_volumeView->show();
    }
    m_stack->setCurrentIndex(on ? 1 : 0);
    resetSplitterSizes();
    QTimer::singleShot(0, this, [this] { m_fitPlanes(); });
}

void MprPaneLayout::resetSplitterSizes()
{
    const QList<int> equal{1000, 1000};
    if (m_threePane) {
        m_threeRow->setSizes(equal);
        m_threeRight->setSizes(equal);
    } else {
        m_gridTop->setSizes(equal);
        m_gridBottom->setSizes(equal);
        m_gridColumn->setSizes(equal);
    }
}

void MprPaneLayout::toggleMaximizedPane(QWidget* pane)
{
    m_maximized = pane == m_maximized ? nullptr : pane;
    QWidget* panes[4] = {m_views[Axial], m_views[Coronal], m_views[Sagittal], m_volumeView};
    for (QWidget* p : panes) {
        // In the three-pane layout the 3D cell stays hidden whatever happens.
        const bool inLayout = !(m_threePane && p == m_volumeView);
        p->setVisible(inLayout && (!m_maximized || p == m_maximized));
    }
    if (m_maximized) {
        QWidget* child = m_maximized;
        for (auto* splitter = qobject_cast<QSplitter*>(child->parentWidget()); splitter;
             splitter = qobject_cast<QSplitter*>(child->parentWidget())) {
            QList<int> sizes;
            for (int i = 0; i < splitter->count(); ++i)
                sizes << (splitter->widget(i) == child ? 1 : 0);
            splitter->setSizes(sizes);
            child = splitter;
        }
    } else {
        resetSplitterSizes();
    }
    QTimer::singleShot(0, this, [this] {
        if (auto* view = qobject_cast<MprViewportWidget*>(m_maximized))
            view->resetZoomToFit();
        else if (!m_maximized)
            m_fitPlanes();
    });
}

void MprPaneLayout::swapPanes(MprViewportWidget* view, MprPlane targetPlane)
{
    MprViewportWidget* other = (targetPlane >= 0 && targetPlane < 3) ? m_views[int(targetPlane)] : nullptr;
    if (!view || !other || view == other)
        return;
    auto* a = qobject_cast<QSplitter*>(view->parentWidget());
    auto* b = qobject_cast<QSplitter*>(other->parentWidget());
    if (!a || !b)
        return;
    const int ia = a->indexOf(view), ib = b->indexOf(other);
    if (ia < 0 || ib < 0)
        return;
    const QList<int> sizesA = a->sizes(), sizesB = b->sizes();
    if (a == b) {
        // Same splitter: insert the later one first so the earlier index still holds.
        if (ia < ib) {
            a->insertWidget(ia, other);
            a->insertWidget(ib, view);
        } else {
            a->insertWidget(ib, view);
            a->insertWidget(ia, other);
        }
        a->setSizes(sizesA);
        return;
    }
    a->insertWidget(ia, other);
    b->insertWidget(ib, view);
    a->setSizes(sizesA);
    b->setSizes(sizesB);
}
