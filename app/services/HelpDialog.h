#pragma once
// The built-in user guide.

#include <QDialog>

class HelpDialog : public QDialog {
    Q_OBJECT
public:
    explicit HelpDialog(QWidget* parent = nullptr);
};

namespace userguide {
// The guide as one HTML document with the anchors of its fourteen sections.
QString html();
} // namespace userguide
