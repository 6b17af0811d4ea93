#include "dicom/internal/LargeStackParser.h"

#include "dicom/dicom.h"
#include "dicom/internal/StructureScan.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/common_interface_defs.h>
#endif
#endif

#include <algorithm>
#include <exception>
#include <vector>

namespace dicom::internal {

// Deepest nesting of sequences in a parsed data set, walked without recursion. Elements and
// items are stepped through with nextInContainer: the toolkit's lists are linked lists, and
// fetching by index walks from the front each time.
int nestingDepth(DcmItem* root)
{
    struct Level {
        DcmItem* item;
        DcmObject* element;
        DcmSequenceOfItems* sequence;
        DcmObject* lastItem;
    };
    std::vector<Level> levels{{root, nullptr, nullptr, nullptr}};
    int deepest = 0;
    while (!levels.empty()) {
        Level& top = levels.back();
        if (top.sequence != nullptr) {
            DcmObject* next = top.sequence->nextInContainer(top.lastItem);
            if (next != nullptr) {
                top.lastItem = next;
                levels.push_back(Level{static_cast<DcmItem*>(next), nullptr, nullptr, nullptr});
                deepest = std::max(deepest, int(levels.size()) - 1);
            } else {
                top.sequence = nullptr;
            }
            continue;
        }
        DcmObject* element = top.item != nullptr ? top.item->nextInContainer(top.element) : nullptr;
        if (element == nullptr) {
            levels.pop_back();
            continue;
        }
        top.element = element;
        if (element->ident() == EVR_SQ) {
            top.sequence = static_cast<DcmSequenceOfItems*>(element);
            top.lastItem = nullptr;
        }
    }
    return deepest;
}

namespace {

// The toolkit's parse of untrusted bytes runs on a stack this large: the structure guard keeps it
// far from the bottom, and a disagreement the guard missed still cannot crash the program before
// the depth check after the parse refuses the file.
constexpr size_t kParseStackBytes = size_t(256) << 20;

// The parse runs on a large stack of the calling thread's own, entered with swapcontext: moving
// it to another thread would cost a wake-up per file, more than reading a small file's header.
// The stack is reserved once per thread (committed only as it is used) with a guard page below.
struct ParserStack {
    void* base = nullptr;
    size_t size = 0;
    ~ParserStack()
    {
        if (base != nullptr)
            munmap(base, size);
    }
};

thread_local ParserStack parserStack;
thread_local bool onParserStackNow = false;

struct ParserCall {
    const std::function<void()>* fn = nullptr;
    std::exception_ptr failure;
    ucontext_t caller;
    void* fakeStack = nullptr;
    const void* callerBottom = nullptr;
    size_t callerSize = 0;
};

thread_local ParserCall* currentCall = nullptr;

#if defined(__SANITIZE_ADDRESS__)
#define QW_FIBER_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QW_FIBER_ANNOTATIONS 1
#endif
#endif

void parserTrampoline()
{
    ParserCall* call = currentCall;
#ifdef QW_FIBER_ANNOTATIONS
    __sanitizer_finish_switch_fiber(nullptr, &call->callerBottom, &call->callerSize);
#endif
    try {
        (*call->fn)();
    } catch (...) {
        // Handed to the caller, where it would have surfaced before.
        call->failure = std::current_exception();
    }
#ifdef QW_FIBER_ANNOTATIONS
    __sanitizer_start_switch_fiber(nullptr, call->callerBottom, call->callerSize);
#endif
    // Returning resumes the caller through uc_link.
}

bool reserveParserStack()
{
    if (parserStack.base != nullptr)
        return true;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, kParseStackBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED)
        return false;
    // Stacks grow down: the lowest page stops an overflow with a fault instead of a quiet overwrite.
    mprotect(p, page, PROT_NONE);
    parserStack.base = p;
    parserStack.size = kParseStackBytes;
    return true;
}

} // namespace

void runOnLargeStack(const std::function<void()>& fn)
{
    // Already there (a parse that parses again), or no address space left for a stack: run here.
    if (onParserStackNow || !reserveParserStack()) {
        fn();
        return;
    }
    ParserCall call;
    call.fn = &fn;
    ucontext_t callee;
    getcontext(&callee);
    callee.uc_stack.ss_sp = parserStack.base;
    callee.uc_stack.ss_size = parserStack.size;
    callee.uc_link = &call.caller;
    makecontext(&callee, parserTrampoline, 0);
    ParserCall* outer = currentCall;
    currentCall = &call;
    onParserStackNow = true;
#ifdef QW_FIBER_ANNOTATIONS
    __sanitizer_start_switch_fiber(&call.fakeStack, parserStack.base, parserStack.size);
#endif
    swapcontext(&call.caller, &callee);
#ifdef QW_FIBER_ANNOTATIONS
    __sanitizer_finish_switch_fiber(call.fakeStack, nullptr, nullptr);
#endif
    onParserStackNow = false;
    currentCall = outer;
    if (call.failure)
        std::rethrow_exception(call.failure);
}

// Runs the toolkit's parse on a thread with a large stack and refuses what nests deeper than the
// limit even so; such a tree is also torn down there, since its destructors recurse as deep.
bool parseOnLargeStack(DcmItem* (*root)(void*), void* object, const std::function<void()>& parse,
                       void (*clear)(void*), QString* error)
{
    bool tooDeep = false;
    runOnLargeStack([&] {
        parse();
        DcmItem* item = root(object);
        if (item != nullptr && nestingDepth(item) > kMaxSequenceDepth) {
            tooDeep = true;
            clear(object);
        }
    });
    if (tooDeep)
        refuse(ScanVerdict::TooDeep, error);
    return !tooDeep;
}

} // namespace dicom::internal
