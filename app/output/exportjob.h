#pragma once
// The work of one image export, free of widgets: pictures, DICOM copies (plain or anonymised) and
// one MP4 per series, each file written under a temporary name and renamed when complete. Runs on
// a worker thread; pictures and copies are spread over a thread pool.

#include "db/InstanceRow.h"
#include "dicom/Deidentification.h"
#include "output/exportframe.h"
#include "viewport/SeriesOverlayInfo.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace exportjob {

enum class Format { Jpeg, Bmp, Dicom, Mp4 };

struct Settings {
    Format format = Format::Jpeg;
    QString folder; // exists and is writable when run() starts
    QString prefix; // already checked to be a safe name part
    exportframe::Options frame;
    int jpegQuality = 90;
    int fps = 10;
    // Anonymised DICOM copies: the profile's options, and the secret that keeps the copies of one
    // export linked (run() makes a fresh one when it is empty; a lone exportInstance uses its own).
    dicom::deid::Options deid;
    QByteArray deidSecret;
};

// One series or one image, with the panel's state copied on the GUI thread.
struct Source {
    QList<db::InstanceRow> instances;
    db::SeriesOverlayInfo overlay;
    double windowCenter = 0.0;
    double windowWidth = 0.0;
    QList<int> sliceIndices;                                  // panel slice of instance i; i when missing
    QHash<int, QList<exportframe::Measurement>> measurements; // by panel slice index

    int sliceIndexOf(int i) const { return i < sliceIndices.size() ? sliceIndices[i] : i; }
};

struct Outcome {
    int files = 0;
    QStringList errors; // "<file>: <reason>"
    bool cancelled = false;
};

QString extension(Format format);
bool anonymised(const Settings& settings);
// Files named by their series' place in the export rather than its description: anonymised copies,
// and pictures and videos whose annotations leave the patient out.
bool anonymousNames(const Settings& settings);

// One picture or DICOM copy; sliceNumber (0-based) and sliceCount feed the slice caption.
bool exportInstance(const Settings& settings, const db::InstanceRow& instance, const db::SeriesOverlayInfo& overlay,
                    double windowCenter, double windowWidth, int sliceNumber, int sliceCount,
                    const QList<exportframe::Measurement>& measurements, const QString& target, QString* error);

// The whole source as one video. A raised *stop ends it between frames: false with an empty error,
// and nothing is left under the target's name or a temporary one.
bool exportVideo(const Settings& settings, const Source& source, const QString& target, QString* error,
                 const std::atomic_bool* stop = nullptr);

// Everything; progress(done, total) may come from any thread; stop is polled between files.
Outcome run(const Settings& settings, const QList<Source>& sources, const std::atomic_bool* stop,
            const std::function<void(int, int)>& progress);

} // namespace exportjob
