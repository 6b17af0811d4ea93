#pragma once
// Dark and light themes, and the interface, font and icon scales the user chose.

class QApplication;

namespace theme {

// Before the application object exists: turns a stored interface scale into QT_SCALE_FACTOR.
void applyInterfaceScaleEnvironment();

void apply(QApplication& app, bool dark);

// Qt's own texts (standard buttons, an edit's context menu) in Russian like the rest of the
// interface, whatever the system's language. False when Qt's translations are not installed:
// those texts then stay English.
bool useRussianQtTexts();

bool isDarkPreferred();
void setDarkPreferred(bool dark);

double interfaceScale();
double fontScale();
double iconScale();
void setScales(double interface, double font, double icon);

int toolbarIconSize();

} // namespace theme
