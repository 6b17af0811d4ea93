#pragma once
// A study of the archive as the choice of priors sees it: the study's facts, its image series'
// modalities and descriptions and the first body part they name (reports and other objects say
// nothing of it).

#include "db/StudyRow.h"
#include "dicom/PriorSelection.h"

namespace db {

class Database;

dicom::hanging::StudyCandidate priorCandidate(const Database& archive, const StudyRow& row);

} // namespace db
