#pragma once
// The whole formula library in one include.
#include "calc/CardiacCalc.h"
#include "calc/RadioCalcAbdomen.h"
#include "calc/RadioCalcAorta.h"
#include "calc/RadioCalcChest.h"
#include "calc/RadioCalcCommon.h"
#include "calc/RadioCalcDose.h"
#include "calc/RadioCalcNeuro.h"
