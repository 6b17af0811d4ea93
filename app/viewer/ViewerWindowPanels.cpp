#include "viewer/ViewerWindowPanels.h"

ImageViewportWidget* ViewerWindowPanels::value(int index) const
{
    if (index < 0 || index >= viewerpanels::kCount)
        return nullptr;
    ImageViewportWidget*& slot = made[size_t(index)];
    if (!slot && factory)
        slot = factory(index);
    return slot;
}

ImageViewportWidget* ViewerWindowPanels::built(int index) const
{
    return index >= 0 && index < viewerpanels::kCount ? made[size_t(index)] : nullptr;
}

bool ViewerWindowPanels::allBuilt() const
{
    for (ImageViewportWidget* p : made)
        if (!p)
            return false;
    return true;
}

bool ViewerWindowPanels::buildNext() const
{
    for (int i = 0; i < viewerpanels::kCount; ++i) {
        if (!made[size_t(i)]) {
            value(i);
            return true;
        }
    }
    return false;
}

void ViewerWindowPanels::buildAll() const
{
    for (int i = 0; i < viewerpanels::kCount; ++i)
        value(i);
}

ViewerWindowPanels::const_iterator ViewerWindowPanels::begin() const
{
    buildAll();
    return made.cbegin();
}

QList<ImageViewportWidget*> ViewerWindowPanels::toList() const
{
    buildAll();
    return QList<ImageViewportWidget*>(made.cbegin(), made.cend());
}

QList<ImageViewportWidget*> ViewerWindowPanels::builtList() const
{
    QList<ImageViewportWidget*> list;
    for (ImageViewportWidget* p : made)
        if (p)
            list << p;
    return list;
}
