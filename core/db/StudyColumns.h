#pragma once
// The columns of the archive's study list (one row per study with its patient, counts and
// modalities), shared by the listing and the search. Internal to core/db.

namespace db {

inline constexpr char kStudyColumns[] =
    "SELECT st.study_instance_uid, st.patient_id, p.patient_name, p.birth_date, p.sex, p.weight_kg, "
    "st.study_date, st.study_time, st.study_description, st.accession_number, "
    "(SELECT COUNT(*) FROM series se WHERE se.study_instance_uid = st.study_instance_uid), "
    "(SELECT COUNT(*) FROM instances i JOIN series se ON se.series_instance_uid = i.series_instance_uid "
    "WHERE se.study_instance_uid = st.study_instance_uid), "
    "st.is_protected, "
    "(SELECT GROUP_CONCAT(DISTINCT se.modality) FROM series se WHERE se.study_instance_uid = st.study_instance_uid), "
    "st.study_id "
    "FROM studies st LEFT JOIN patients p ON p.patient_id = st.patient_id ";

} // namespace db
