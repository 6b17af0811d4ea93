#pragma once

#include <QPixmap>

namespace calculators {

// Our scheme of the kidney's polar lines for the nephrometry page: the upper and lower polar
// lines, the mid line between them and the three tumour positions of the L item.
QPixmap paintRenalPolarLines();

} // namespace calculators
