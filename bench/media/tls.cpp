#include "media.h"

#include <cstdio>

namespace mediabench {

int tlsMove(const QStringList&)
{
    std::printf("tls: not measured yet\n");
    return 1;
}

} // namespace mediabench
