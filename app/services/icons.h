#pragma once
// Toolbar and tool-button icons: resource pictures come from :/icons/<name>.png, a few are painted
// here. Pictures are made once per process and shared by every window.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <functional>

namespace icons {

// The icon stored under `key`, made by `build` the first time. GUI thread only (pixmaps).
QIcon cachedIcon(const QString& key, const std::function<QIcon()>& build);
QIcon loadResourceIcon(const QString& name);
QPixmap blankCanvas();
QPixmap dceCurvePixmap(const QColor& colour, double dropLineAlpha);

QIcon additionalFunctions();
QIcon keyImage();
QIcon displayStates();
QIcon angle();
QIcon annotationsToggle();
QIcon arrowPointer();
QIcon calculatorIcon();
QIcon cinePlayer();
QIcon clearAll();
QIcon compareStudiesIcon();
QIcon cursor3D();
QIcon curvedMpr();
QIcon dceCurve();
QIcon dicomTagsIcon();
QIcon disc();
QIcon distance();
QIcon ellipseAreaIcon();
QIcon exportImage();
QIcon freehandDraw();
QIcon freehandRoi();
QIcon fusion();
QIcon importFolder();
QIcon importZip();
QIcon invertColors();
QIcon lightTheme();
QIcon layoutGrid();
QIcon mprLetters();
QIcon pacsServer();
QIcon pan();
QIcon polygonShape();
QIcon printIcon();
QIcon remotePacs();
QIcon roiEllipse();
QIcon rotateAxes3D();
QIcon rotateTransform();
QIcon saveExport();
QIcon scrollSeriesDrag();
QIcon selectAllToggle();
QIcon settings();
QIcon smoothPolygonShape();
QIcon studyList();
QIcon syncSlices();
QIcon textLabel();
QIcon wheelSeriesIcon();
QIcon windowLevel();
QIcon zoomTool();

} // namespace icons
