/*
 * Defines the shared labels, codes, tags and colours as objects built at startup in the order
 * written here. The include is required: without the header's extern declarations these constants
 * would be private to this file.
 */
#include "widgets/ConstantLists.h"

const QStringList lesionQuickLabels = {
    QStringLiteral("Очаг"), QStringLiteral("Стеноз"), QStringLiteral("Кальцинат"), QStringLiteral("Киста"),
    QStringLiteral("Лимфоузел"), QStringLiteral("Патология"), QStringLiteral("ЗНО?"), QStringLiteral("Перелом"),
    QStringLiteral("Грыжа"), QStringLiteral("Норма"),
};

const QString quickToolsSettingsKey = QStringLiteral("viewer/quickTools");

// The order here is the row order in the modality button, and so the order of the codes it
// returns.
const QStringList modalityFilterChoices = {
    QStringLiteral("CT"), QStringLiteral("MR"), QStringLiteral("US"), QStringLiteral("CR"), QStringLiteral("DX"),
    QStringLiteral("MG"), QStringLiteral("XA"), QStringLiteral("PT"), QStringLiteral("NM"), QStringLiteral("SC"),
};

const QString phaseRoiTag = QStringLiteral("phase_roi");

const QList<QColor> roiCurvePalette = {
    QColor(0, 200, 255), QColor(255, 165, 0), QColor(120, 220, 120),
    QColor(230, 210, 60), QColor(220, 120, 220), QColor(140, 160, 255),
};

const QString hematomaContourTag = QStringLiteral("hematoma");
const QString stoneContourTag = QStringLiteral("stone_auto");

const QStringList lungLobeNames = {
    QStringLiteral("Верхняя доля правого лёгкого"), QStringLiteral("Средняя доля правого лёгкого"),
    QStringLiteral("Нижняя доля правого лёгкого"), QStringLiteral("Верхняя доля левого лёгкого"),
    QStringLiteral("Нижняя доля левого лёгкого"),
};

// References, not copies, so they must follow the lists they bind to.
const QStringList& kQuickCommentLabels = lesionQuickLabels;
const QStringList& kFilterModalities = modalityFilterChoices;
