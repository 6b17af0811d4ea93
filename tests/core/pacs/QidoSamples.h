#pragma once
// QIDO-RS answers the JSON reader is tested with. Kept apart from the test class: the meta-object
// compiler does not read raw string literals.

#include <QByteArray>

namespace qidosamples {

// Two studies as an archive answers a study search: values of every JSON kind the model uses.
inline QByteArray studies()
{
    return R"([
  {"00100010": {"vr": "PN", "Value": [{"Alphabetic": "Ivanov^Petr", "Ideographic": "イワノフ"}]},
   "00100020": {"vr": "LO", "Value": ["P-01"]},
   "00080020": {"vr": "DA", "Value": ["20240131"]},
   "00080030": {"vr": "TM", "Value": ["101500.25"]},
   "00081030": {"vr": "LO", "Value": ["CT chest \"low dose\" [[{"]},
   "00080061": {"vr": "CS", "Value": ["CT", "SR"]},
   "0020000D": {"vr": "UI", "Value": ["1.2.3.4"]},
   "00080050": {"vr": "SH"},
   "00201206": {"vr": "IS", "Value": [3]},
   "00201208": {"vr": "IS", "Value": ["412"]},
   "00081190": {"vr": "UR", "Value": ["http://archive/studies/1.2.3.4"]}},
  {"00100010": {"vr": "PN", "Value": [{"Ideographic": "only"}, {"Alphabetic": "Second^Name"}]},
   "00080061": {"vr": "CS", "Value": ["MR", null, "PT"]},
   "0020000D": {"vr": "UI", "Value": ["1.2.3.5"]},
   "00201206": {"vr": "IS", "Value": [-0.5]}}
])";
}


inline QByteArray series()
{
    return R"([{"0020000E": {"vr": "UI", "Value": ["1.2.3.4.1"]},
            "00200011": {"vr": "IS", "Value": [2]}, "00080060": {"vr": "CS", "Value": ["CT"]},
            "0008103E": {"vr": "LO", "Value": ["Lung 0.7 mm"]}, "00201209": {"vr": "IS", "Value": [250]}}])";
}

inline QByteArray instances()
{
    return R"([{"0020000E": {"vr": "UI", "Value": ["1.2.3.4.1"]},
            "00080018": {"vr": "UI", "Value": ["1.2.3.4.1.7"]}, "00080016": {"vr": "UI", "Value": ["1.2.840.10008.5.1.4.1.1.2"]},
            "00083002": {"vr": "UI", "Value": ["1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.1"]}},
            {"00080018": {"vr": "UI", "Value": ["1.2.3.4.1.8"]}}])";
}

// Values of kinds the model never uses where they stand: each reads as empty.
inline QByteArray oddValues()
{
    return R"([{"0020000D": {"vr": "UI", "Value": "1.2.3"}, "00100010": {"Value": [{"Alphabetic": 7}]},
               "00080061": {"Value": [true, {"x": 1}]}, "00080050": "A-1"}])";
}

} // namespace qidosamples
