#pragma once
// The toolkit's log, routed into our logging category "quarnelwick.dicom.toolkit" and bounded per
// parse: a crafted file makes the toolkit write a warning for every few bytes it reads (hundreds
// of thousands of lines for a file of a few kilobytes). Internal to core/dicom.

namespace dicom::internal {

// Replaces the toolkit's console output with our category. Its warnings are formatted and passed
// on (as debug output) only while debug output of the category is on when this runs; its errors
// always reach the log as warnings.
void installToolkitLog();

// While one lives on a thread, the toolkit's lines written on that thread count against the
// parse's bound (nested scopes count as one parse); past it they are dropped, and the end of the
// scope says how many were.
class ToolkitLogScope {
public:
    ToolkitLogScope();
    ~ToolkitLogScope();
    ToolkitLogScope(const ToolkitLogScope&) = delete;
    ToolkitLogScope& operator=(const ToolkitLogScope&) = delete;
};

} // namespace dicom::internal
