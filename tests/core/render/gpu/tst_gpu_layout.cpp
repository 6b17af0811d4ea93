// The host parameter structs against the uniform blocks GL actually compiled: block size and
// every member's offset from glGetActiveUniformsiv(GL_UNIFORM_OFFSET).
#include "GpuTestSupport.h"
#include "support/TestMain.h"

#include "render/gpu/GpuMipRenderer.h"
#include "render/gpu/GpuSliceRenderer.h"
#include "render/gpu/GpuVrtRenderer.h"
#include "render/gpu/gpushader.h"

#include <QOpenGLFunctions_3_3_Core>
#include <QTest>

#include <utility>
#include <vector>

namespace {

using Members = std::vector<std::pair<QByteArray, int>>;

// Turns one field name into both the uniform name GL is asked for and the host's byte offset. A
// struct field therefore has to be spelled exactly as the member in the shader's block, pads
// included.
#define MEMBER(S, m) Members::value_type(#m, int(offsetof(S, m)))

// The crop blocks as the shaders name them: CropDir0 … with four pads each, numbered on.
void addCropMembers(Members& members, int cropsOffset, int firstPad)
{
    // Pad numbers run on across the blocks instead of restarting, four to a block. With firstPad
    // 7, crop 0 takes _pad7 to _pad10, crop 1 starts at _pad11 and crop 5 ends at _pad30.
    int pad = firstPad;
    for (int i = 0; i < 6; ++i) {
        // The host keeps the crops as an array while the shader names each member flat, so the
        // offset is worked out per element: crop 2 begins at cropsOffset + 2 *
        // sizeof(GpuCropBlock).
        const int base = cropsOffset + i * int(sizeof(GpuCropBlock));
        const QByteArray n = QByteArray::number(i);
        members.push_back({"CropDir" + n, base + int(offsetof(GpuCropBlock, CropDir))});
        // The pad++ calls have to stay in the order the pads are declared in the shader: after the
        // direction, the right vector and the up vector, then at the end of the block. Swapping
        // two pushes would pair a pad's name with another pad's offset.
        members.push_back({"_pad" + QByteArray::number(pad++), base + int(offsetof(GpuCropBlock, padDir))});
        members.push_back({"CropRight" + n, base + int(offsetof(GpuCropBlock, CropRight))});
        members.push_back({"_pad" + QByteArray::number(pad++), base + int(offsetof(GpuCropBlock, padRight))});
        members.push_back({"CropUp" + n, base + int(offsetof(GpuCropBlock, CropUp))});
        members.push_back({"_pad" + QByteArray::number(pad++), base + int(offsetof(GpuCropBlock, padUp))});
        // Three scalars follow one another with no pad between them; the last pad comes after
        // CropPanV.
        members.push_back({"CropHalfExtentMm" + n, base + int(offsetof(GpuCropBlock, CropHalfExtentMm))});
        members.push_back({"CropPanU" + n, base + int(offsetof(GpuCropBlock, CropPanU))});
        members.push_back({"CropPanV" + n, base + int(offsetof(GpuCropBlock, CropPanV))});
        members.push_back({"_pad" + QByteArray::number(pad++), base + int(offsetof(GpuCropBlock, padEnd))});
    }
}

// The members are looked up by name, so their order here is free, but the list has to be complete:
// its length is compared with the number of active uniforms in the block.
Members sliceMembers()
{
    return {MEMBER(SliceParams, SliceZ01), MEMBER(SliceParams, WindowCenter), MEMBER(SliceParams, WindowWidth),
            MEMBER(SliceParams, _Padding)};
}

Members cameraMembers()
{
    Members m{MEMBER(CameraParams, CameraDir),    MEMBER(CameraParams, _pad0),        MEMBER(CameraParams, CameraRight),
              MEMBER(CameraParams, _pad1),        MEMBER(CameraParams, CameraUp),     MEMBER(CameraParams, _pad2),
              MEMBER(CameraParams, VolumeExtentMm), MEMBER(CameraParams, _pad3),      MEMBER(CameraParams, HalfExtentMm),
              MEMBER(CameraParams, RayStartMm),   MEMBER(CameraParams, RayLengthMm),  MEMBER(CameraParams, NumSteps),
              MEMBER(CameraParams, PanU),         MEMBER(CameraParams, PanV),         MEMBER(CameraParams, WindowCenter),
              MEMBER(CameraParams, WindowWidth),  MEMBER(CameraParams, Mode),         MEMBER(CameraParams, CropCount),
              MEMBER(CameraParams, _pad5),        MEMBER(CameraParams, _pad6)};
    // The crop pads start at 7 because the camera block's own pads end at _pad6. Its 20 members
    // and six crops of ten make 80 entries.
    addCropMembers(m, int(offsetof(CameraParams, Crops)), 7);
    return m;
}

Members vrtMembers()
{
    // LightRangeMm is listed where the camera table has _pad0, so the pads of this block begin at
    // _pad1.
    Members m{MEMBER(VrtParams, CameraDir),        MEMBER(VrtParams, LightRangeMm),   MEMBER(VrtParams, CameraRight),
              MEMBER(VrtParams, _pad1),            MEMBER(VrtParams, CameraUp),       MEMBER(VrtParams, _pad2),
              MEMBER(VrtParams, VolumeExtentMm),   MEMBER(VrtParams, _pad3),          MEMBER(VrtParams, VoxelSizeMm),
              MEMBER(VrtParams, _pad4),            MEMBER(VrtParams, HalfExtentMm),   MEMBER(VrtParams, RayStartMm),
              MEMBER(VrtParams, RayLengthMm),      MEMBER(VrtParams, NumSteps),       MEMBER(VrtParams, PanU),
              MEMBER(VrtParams, PanV),             MEMBER(VrtParams, HuMin),          MEMBER(VrtParams, HuMax),
              MEMBER(VrtParams, EnableShading),    MEMBER(VrtParams, CropCount),      MEMBER(VrtParams, OpacityRefStepMm),
              MEMBER(VrtParams, JitterEnabled),    MEMBER(VrtParams, PerspectiveEnabled),
              MEMBER(VrtParams, HideOutsideBody),  MEMBER(VrtParams, SurfaceMode),    MEMBER(VrtParams, SurfaceHu),
              MEMBER(VrtParams, CameraPosMm),      MEMBER(VrtParams, FovDeg)};
    // Crop pads start at 8 here, one later than in the camera block, and run to _pad31. The 28
    // members above and 60 for the crops make 88 entries.
    addCropMembers(m, int(offsetof(VrtParams, Crops)), 8);
    return m;
}

} // namespace

// Each data row compiles and links one renderer's shaders, then asks GL for the block's size, its
// member count and each member's offset, and compares them with the host struct. A field added,
// moved or resized on one side only shows up as a failed row. The device made in initTestCase is
// shared by all rows.
class GpuLayoutTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        m_device = gputest::makeDevice(64, 64, &error);
        QVERIFY2(m_device, qPrintable(error));
    }

    void uniformBlocksMatchHostStructs_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("table");
        // The last column picks the member table in the test: 0 slice, 1 camera, anything else
        // volume. The explicit QByteArray and int conversions match the declared column types,
        // which QTest checks when a row is filled.
        QTest::newRow("slice") << "GpuSliceRenderer" << QByteArray("SliceParams") << int(sizeof(SliceParams)) << 0;
        QTest::newRow("projection") << "GpuMipRenderer" << QByteArray("CameraParams") << int(sizeof(CameraParams)) << 1;
        QTest::newRow("volume") << "GpuVrtRenderer" << QByteArray("VrtParams") << int(sizeof(VrtParams)) << 2;
    }

    void uniformBlocksMatchHostStructs()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, block);
        QFETCH(int, size);
        QFETCH(int, table);
        const Members members = table == 0 ? sliceMembers() : table == 1 ? cameraMembers() : vrtMembers();
        QVERIFY(m_device->makeCurrent());
        QOpenGLFunctions_3_3_Core* f = m_device->context();
        GLuint vs = 0, ps = 0;
        QString error;
        QVERIFY2(render::gpushader::compileEntry(f, program, "VSMain", &vs, QString(), &error), qPrintable(error));
        QVERIFY2(render::gpushader::compileEntry(f, program, "PSMain", &ps, QString(), &error), qPrintable(error));
        // Block indices and offsets belong to a linked program, so both stages are compiled and
        // linked before anything is queried.
        const GLuint prog = render::gpushader::linkProgram(f, vs, ps);
        QVERIFY(prog);

        const GLuint index = f->glGetUniformBlockIndex(prog, block.constData());
        QVERIFY(index != GL_INVALID_INDEX);
        GLint blockSize = 0;
        f->glGetActiveUniformBlockiv(prog, index, GL_UNIFORM_BLOCK_DATA_SIZE, &blockSize);
        // The total size is compared first: it also catches a difference in padding at the end of
        // the struct, which no member offset would show.
        QCOMPARE(blockSize, size);
        GLint activeCount = 0;
        f->glGetActiveUniformBlockiv(prog, index, GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS, &activeCount);
        QCOMPARE(activeCount, int(members.size())); // std140 keeps every member, pads included

        // The counts already agree and the table's names are distinct, so finding each name in the
        // program leaves no shader member without a host field.
        for (const auto& [name, offset] : members) {
            const char* names[] = {name.constData()};
            // GL reports an unknown name by returning GL_INVALID_INDEX, not by raising an error.
            GLuint uniform = GL_INVALID_INDEX;
            f->glGetUniformIndices(prog, 1, names, &uniform);
            QVERIFY2(uniform != GL_INVALID_INDEX, name.constData());
            // offsetof never yields -1, so a query that wrote nothing cannot pass as a match; -1
            // is also what GL returns for a uniform outside any named block.
            GLint glOffset = -1;
            f->glGetActiveUniformsiv(prog, 1, &uniform, GL_UNIFORM_OFFSET, &glOffset);
            QVERIFY2(glOffset == offset, qPrintable(QStringLiteral("%1: GL %2, host %3")
                                                        .arg(QString::fromLatin1(name)).arg(glOffset).arg(offset)));
        }
        f->glDeleteProgram(prog);
        f->glDeleteShader(vs);
        f->glDeleteShader(ps);
    }

    void cleanupTestCase() { m_device.reset(); }

private:
    std::unique_ptr<GpuDevice> m_device;
};

QW_TEST_CLASS(GpuLayoutTest)
#include "tst_gpu_layout.moc"
