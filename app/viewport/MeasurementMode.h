#pragma once
// The panel's active tool. The values are stored in the quick-tool setting and passed between
// windows, so they never change.

enum MeasurementMode : int {
    MeasurePan = 0,
    MeasureZoom = 1,
    MeasureWindowLevel = 2,
    MeasureDistance = 3,
    MeasureAngle = 4,
    MeasureRoiEllipse = 5,
    MeasureCursor3D = 6,
    MeasureFreehandDraw = 7,
    MeasureFreehandRoi = 8,
    MeasureText = 9,
    MeasureArrow = 10,
    MeasurePolygon = 11,
    MeasureSmoothContour = 12,
    MeasureEllipseArea = 13,
    MeasureCobb = 14,
    MeasureScrollSlices = 15,
    MeasureCurvedMprPath = 16,
    MeasureVesselSeed = 17,
    MeasureAirwaySeed = 18,
    MeasureMagnifier = 19,
    MeasureCalibration = 20,
    MeasureVertebraLabels = 21,
    MeasureMsLesions = 22,
    MeasureLiverScheme = 23,
    // A diameter line held on one image axis, and the two-step narrowing of a vessel by its
    // diameter (two lines) or its area (two contours).
    MeasureVesselDiameter = 24,
    MeasureStenosisDiameter = 25,
    MeasureStenosisArea = 26,
    // Shapes of other tools' reports that no tool here draws: separate points (an arrow kept as its
    // tip among them), and the two axes of a bidirectional measurement (long axis, then short).
    MeasureReportPoints = 27,
    MeasureBidirectional = 28,
};
