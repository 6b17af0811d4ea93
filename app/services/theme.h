#pragma once
// Dark and light themes, and the interface, font and icon scales the user chose.

class QApplication;

namespace theme {

// Before the application object exists: turns a stored interface scale into QT_SCALE_FACTOR.
void applyInterfaceScaleEnvironment();

void apply(QApplication& app, bool dark);

bool isDarkPreferred();
void setDarkPreferred(bool dark);

double interfaceScale();
double fontScale();
double iconScale();
void setScales(double interface, double font, double icon);

int toolbarIconSize();

} // namespace theme
