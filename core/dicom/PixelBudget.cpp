#include "dicom/PixelBudget.h"

#include "dicom/MachineMemory.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QtGlobal>

namespace dicom {

namespace {

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// One decoded image may take at most this share of the memory still free: the program keeps
// its other images, volumes and the archive.
constexpr qint64 kShareOfAvailable = 2;
constexpr qint64 kAlwaysAffordableBytes = qint64(128) << 20;

} // namespace

bool checkPixelBudget(DcmDataset& dataset, const PixelWork& work, QString* error)
{
    Uint16 rows = 0, columns = 0, samples = 1, bitsAllocated = 0;
    dataset.findAndGetUint16(DCM_Rows, rows);
    dataset.findAndGetUint16(DCM_Columns, columns);
    dataset.findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
    if (dataset.findAndGetUint16(DCM_SamplesPerPixel, samples).bad())
        samples = 1;
    Sint32 numberOfFrames = 1;
    if (dataset.findAndGetSint32(DCM_NumberOfFrames, numberOfFrames).bad() || numberOfFrames < 1)
        numberOfFrames = 1;
    const qint64 frames = numberOfFrames;

    if (rows == 0 || columns == 0)
        return fail(error, QStringLiteral("Размер изображения не указан (Rows = %1, Columns = %2)").arg(rows).arg(columns));
    if (samples < 1 || samples > 4)
        return fail(error, QStringLiteral("Samples per Pixel = %1: такое изображение не поддерживается").arg(samples));
    if (bitsAllocated == 0 || bitsAllocated > 64 || (bitsAllocated != 1 && bitsAllocated % 8 != 0))
        return fail(error, QStringLiteral("Bits Allocated = %1: такое изображение не поддерживается").arg(bitsAllocated));

    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).bad() || element == nullptr)
        return fail(error, QStringLiteral("В файле нет Pixel Data"));

    // 16-bit rows × columns × 4 samples × 2^31 frames stays far inside 64 bits.
    const qint64 framePixels = qint64(rows) * qint64(columns);
    const qint64 frameSamples = framePixels * samples;
    const qint64 bytesPerSample = (bitsAllocated + 7) / 8;

    const E_TransferSyntax xfer = dataset.getOriginalXfer();
    if (DcmXfer(xfer).isEncapsulated()) {
        // Every frame needs a fragment of its own; the offset table is the first item.
        DcmPixelSequence* sequence = nullptr;
        auto* pixels = static_cast<DcmPixelData*>(element);
        if (element->ident() != EVR_PixelData
            || pixels->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() || sequence == nullptr)
            return fail(error, QStringLiteral("Pixel Data не содержит сжатых кадров"));
        const qint64 fragments = qint64(sequence->card()) - 1;
        if (frames > fragments)
            return fail(error, QStringLiteral("Number of Frames = %1, а сжатых фрагментов в Pixel Data %2")
                                   .arg(frames)
                                   .arg(std::max<qint64>(fragments, 0)));
    } else {
        OFString photometric;
        dataset.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
        // Two luminance samples share one pair of chrominance samples.
        const qint64 storedPerFrame = (photometric == "YBR_FULL_422" || photometric == "YBR_PARTIAL_422")
                                          ? framePixels * 2
                                          : frameSamples;
        const qint64 needed = (storedPerFrame * frames * bitsAllocated + 7) / 8;
        const qint64 length = qint64(element->getLengthField());
        if (needed > length)
            return fail(error, QStringLiteral("Pixel Data короче описанного: %1 байт вместо %2 "
                                              "(%3 × %4, %5 отсч./пиксель, %6 бит, кадров: %7)")
                                   .arg(length)
                                   .arg(needed)
                                   .arg(columns)
                                   .arg(rows)
                                   .arg(samples)
                                   .arg(bitsAllocated)
                                   .arg(frames));
    }

    const qint64 decodedFrames = work.allFrames ? frames : 1;
    const qint64 bytes = frameSamples * decodedFrames * (bytesPerSample + work.bytesPerSample)
                         + framePixels * work.bytesPerFramePixel;
    // Asking the system costs several file reads; an ordinary image is far below any machine's room,
    // and this check runs for every slice shown.
    if (bytes <= kAlwaysAffordableBytes)
        return true;
    const qint64 available = MachineMemory::availableBytes();
    const qint64 room = available >= 0 ? available / kShareOfAvailable : MachineMemory::physicalBytes() / 4;
    if (room > 0 && bytes > room)
        return fail(error, QStringLiteral("Изображение слишком велико для памяти: нужно %1 МБ, доступно %2 МБ "
                                          "(%3 × %4, %5 отсч./пиксель, кадров: %6)")
                               .arg(bytes >> 20)
                               .arg(room >> 20)
                               .arg(columns)
                               .arg(rows)
                               .arg(samples)
                               .arg(frames));
    return true;
}

} // namespace dicom
