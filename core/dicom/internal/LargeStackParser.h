#pragma once
// The toolkit's parser recurses once per nesting level: it runs on a large stack of its own, and
// a parsed tree that nests deeper than we allow is refused and torn down there. Internal to
// core/dicom.

#include <QString>

#include <functional>

class DcmItem;

namespace dicom::internal {

// Runs fn on this thread's large parser stack (reserved on first use) and returns when it has
// run; an exception fn throws surfaces here.
void runOnLargeStack(const std::function<void()>& fn);

// Deepest nesting of sequences in a parsed data set.
int nestingDepth(DcmItem* root);

// Runs parse on the large stack, then measures the tree root(object) gives; past the nesting limit
// clear(object) tears it down there too (its destructors recurse as deep) and the result is false
// with the reason in *error.
bool parseOnLargeStack(DcmItem* (*root)(void*), void* object, const std::function<void()>& parse,
                       void (*clear)(void*), QString* error);

} // namespace dicom::internal
