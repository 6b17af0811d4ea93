#pragma once
// The study list's view. It shows a model rather than items of its own, and so takes the table
// widgets' look (grid and selection colours) from the application's style sheet itself: the
// theme's rules name table widgets only.

#include <QTableView>

class StudyListView : public QTableView {
    Q_OBJECT
public:
    explicit StudyListView(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void followTableLook();
};
