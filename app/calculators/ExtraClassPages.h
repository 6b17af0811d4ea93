#pragma once
// Reference pages assembled from tables in code: vascular, gynaecological, oncological,
// neuroradiological and rectal staging tables, and the bronchopulmonary segments page with its
// scheme. Each builder returns a new page owned by `parent`.

class QPixmap;
class QWidget;

namespace extraclass {

QWidget* aorticDissectionPage(QWidget* parent);
QWidget* endoleakPage(QWidget* parent);
QWidget* bronchopulmonarySegmentsPage(QWidget* parent);
QWidget* figoPalmCoeinPage(QWidget* parent);
QWidget* figoCervixPage(QWidget* parent);
QWidget* figoEndometriumPage(QWidget* parent);
QWidget* nodeRadsPage(QWidget* parent);
QWidget* fazekasPage(QWidget* parent);
QWidget* mtaScheltensPage(QWidget* parent);
QWidget* gcaPasquierPage(QWidget* parent);
QWidget* rectalCancerMriPage(QWidget* parent);

// The segments page around a given picture: the scheme above the text page in a container, or,
// for a null picture (missing or unreadable), the text page alone.
QWidget* bronchopulmonarySegmentsPageWith(const QPixmap& picture, QWidget* parent);

} // namespace extraclass
