// Pipeline construction from the program texts: compile messages with the GL log, the device
// check, and the gpu-selftest program's lines and exit codes.
#include "GpuTestSupport.h"
#include "support/TestMain.h"

#include "render/gpu/GpuLineRenderer.h"
#include "render/gpu/GpuMipRenderer.h"
#include "render/gpu/GpuSliceRenderer.h"
#include "render/gpu/GpuVrtRenderer.h"
#include "render/gpu/gpushader.h"

#include <QProcess>
#include <QTest>

class GpuProgramTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        m_device = gputest::makeDevice(32, 32, &error);
        QVERIFY2(m_device, qPrintable(error));
    }

    void allPipelinesBuild()
    {
        GpuSliceRenderer slice;
        GpuMipRenderer mip;
        GpuVrtRenderer vrt;
        GpuLineRenderer line;
        QString error;
        QVERIFY2(slice.initialize(m_device->device(), &error), qPrintable(error));
        QVERIFY2(mip.initialize(m_device->device(), &error), qPrintable(error));
        QVERIFY2(vrt.initialize(m_device->device(), &error), qPrintable(error));
        QVERIFY2(line.initialize(m_device->device(), &error), qPrintable(error));
        QVERIFY(slice.isValid() && mip.isValid() && vrt.isValid() && line.isValid());
        // Again on the same objects: each starts by releasing what it held.
        QVERIFY(vrt.initialize(m_device->device(), &error));
        QVERIFY(!vrt.initialize(nullptr, &error));
        QCOMPARE(error, QStringLiteral("Устройство OpenGL 3.3 не готово."));
        QVERIFY(!vrt.isValid());
    }

    void brokenTextGivesCompileMessage_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("entry");
        QTest::newRow("vertex first") << QByteArray("this is not GLSL;\n") << "VSMain";
        QTest::newRow("pixel") << QByteArray("#ifdef QW_STAGE_VSMain\nvoid VSMain() { gl_Position = vec4(0.0); }\n#endif\n"
                                             "#ifdef QW_STAGE_PSMain\nvoid PSMain() { undeclared = 1.0; }\n#endif\n")
                               << "PSMain";
    }

    void brokenTextGivesCompileMessage()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, entry);
        render::gpushader::setProgramTextOverride(QStringLiteral("GpuVrtRenderer"), text);
        GpuVrtRenderer vrt;
        QString error;
        const bool ok = vrt.initialize(m_device->device(), &error);
        render::gpushader::setProgramTextOverride(QStringLiteral("GpuVrtRenderer"), QByteArray());
        QVERIFY(!ok);
        QVERIFY(!vrt.isValid());
        const QString prefix = QStringLiteral("Ошибка компиляции шейдера \"%1\": ").arg(entry);
        QVERIFY2(error.startsWith(prefix), qPrintable(error));
        QVERIFY2(error.contains(QLatin1String("error")), qPrintable(error)); // the GL compiler's log
        QVERIFY(vrt.initialize(m_device->device(), &error));
    }

    void selfTestSucceeds()
    {
        QProcess p;
        p.start(QStringLiteral(QW_GPU_SELFTEST_PATH), {});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(p.readAllStandardOutput()),
                 QStringLiteral("OpenGL 3.3 device created OK.\n"
                                "Shader compiled and pipeline initialized OK (including new perspective branch).\n"
                                "isValid() = 1\n"));
    }

    // No display at all, or a driver that offers less than OpenGL 3.3: both attempts fail, each
    // with its line and code, and the program ends with 1.
    void selfTestWithoutDeviceFailsCleanly_data()
    {
        QTest::addColumn<bool>("display");
        QTest::addColumn<QString>("code");
        QTest::newRow("no display") << false << "00000002";
        QTest::newRow("OpenGL 3.0 only") << true << "00000005";
    }

    void selfTestWithoutDeviceFailsCleanly()
    {
        QFETCH(bool, display);
        QFETCH(QString, code);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (display) {
            env.insert(QStringLiteral("MESA_GL_VERSION_OVERRIDE"), QStringLiteral("3.0"));
        } else {
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QW_GPU_SELFTEST_PATH), {});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        const QStringList lines = QString::fromLocal8Bit(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("Hardware device failed (0x%1), trying Mesa software rasteriser...").arg(code));
        QCOMPARE(lines[1], QStringLiteral("Could not create ANY OpenGL 3.3 device (0x%1)").arg(code));
    }

    void cleanupTestCase() { m_device.reset(); }

private:
    std::unique_ptr<GpuDevice> m_device;
};

QW_TEST_CLASS(GpuProgramTest)
#include "tst_gpu_program.moc"
