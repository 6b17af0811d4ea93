#include "widgets/windowsize.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace windowsize {

void resizeWithinScreen(QWidget* window, int preferredWidth, int preferredHeight)
{
    QSize size(preferredWidth, preferredHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    window->resize(size);
}

} // namespace windowsize
