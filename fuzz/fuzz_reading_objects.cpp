// The readers of reading objects (measurement reports, any structured report as a tree, key
// object selections, presentation states) on any bytes as a file: they never crash, never loop,
// and a tree they read keeps within its limits.

#include "FuzzSupport.h"

#include "dicom/ReadingObjectFiles.h"

#include <QString>
#include <QStringList>

using namespace dicom::reading;

namespace {

int countNodes(const SrNode& node)
{
    int n = 0;
    for (const SrNode& child : node.children)
        n += 1 + countNodes(child);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzsupport::writeInput(data, size, QStringLiteral("input.dcm"));
    QStringList problems;
    QString error;
    ObjectHeader header;
    readObjectHeader(path, &header, &error);
    MeasurementReport report;
    readMeasurementReport(path, &report, &problems, &error);
    SrDocument document;
    if (readSrDocument(path, &document, &error)
        && (document.itemCount > 20000 || countNodes(document.root) != document.itemCount))
        __builtin_trap(); // the tree went past its limit, or counted wrong
    KeyObjectSelection selection;
    readKeyObjectSelection(path, &selection, &problems, &error);
#ifdef QW_FUZZ_PRESENTATION_STATES
    PresentationState state;
    readPresentationState(path, &state, &problems, &error);
#endif
    return 0;
}
