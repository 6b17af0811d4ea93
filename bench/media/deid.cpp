#include "media.h"

#include <cstdio>

namespace mediabench {

int deidentification(const QStringList&)
{
    std::printf("deid: not measured yet\n");
    return 1;
}

} // namespace mediabench
