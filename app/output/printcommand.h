#pragma once
// The viewer's print command on its active panel: asks for the layout, picks the images and opens
// the print preview (non-modal, deleted on close). The viewer calls run() from its print action.

class ImageViewportWidget;
class QWidget;
class PrintPreviewDialog;

namespace printcommand {

// Returns the opened preview, or null when nothing is printed (no series, cancelled, no image).
PrintPreviewDialog* run(QWidget* viewer, ImageViewportWidget* panel);

} // namespace printcommand
