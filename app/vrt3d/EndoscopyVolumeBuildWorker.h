#pragma once
// The endoscopy window's volume build, run on a thread of its own: the fusion volume for path
// tracing and the render volume for the view and the slices, both the cache's shared volumes,
// read-only. The result travels in the signal, so a closed window simply never receives it.

#include "db/InstanceRow.h"
#include "render/FusionVolume.h"
#include "render/MprVolume.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

struct EndoscopyVolumes {
    std::shared_ptr<const render::FusionVolume> fusion;
    std::shared_ptr<const render::MprVolume> render;
    bool approximatePath = false;
    QString error;
};
Q_DECLARE_METATYPE(EndoscopyVolumes)

class EndoscopyVolumeBuildWorker : public QObject
{
    Q_OBJECT
public:
    EndoscopyVolumeBuildWorker(QList<db::InstanceRow> rows, QString title);

public slots:
    void run();

signals:
    void finished(const EndoscopyVolumes& volumes);

private:
    QList<db::InstanceRow> m_rows;
    QString m_title;
};
