#pragma once
// Fixed lists, texts and colours that several windows share; built before main, never changed.

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

extern const QStringList lesionQuickLabels;
extern const QString quickToolsSettingsKey;
extern const QStringList modalityFilterChoices;
extern const QString phaseRoiTag;
extern const QList<QColor> roiCurvePalette;
extern const QString hematomaContourTag;
extern const QString stoneContourTag;
extern const QStringList lungLobeNames;

// The names the comment dialog and the modality button know these lists by.
extern const QStringList& kQuickCommentLabels;
extern const QStringList& kFilterModalities;
