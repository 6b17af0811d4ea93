#include "media.h"

#include <cstdio>

namespace mediabench {

int dicomDir(const QStringList&)
{
    std::printf("dicomdir: not measured yet\n");
    return 1;
}

} // namespace mediabench
