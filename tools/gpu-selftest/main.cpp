// gpu-selftest: creates an OpenGL 3.3 core device on an offscreen surface (the default driver,
// else Mesa's software rasteriser), initialises the GPU volume renderer and reports the outcome
// by its console lines and exit code. No arguments, no window, no files.
#include "render/gpu/GpuDevice.h"
#include "render/gpu/GpuVrtRenderer.h"

#include <QGuiApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Set on the second attempt, after the default driver failed.
const char* const FallbackMarker = "QW_GPU_SELFTEST_SOFTWARE";

// Qt's own diagnostics would go to standard error; the program reports by its lines alone.
void silentMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

// Without a display the X11 platform would abort the program: use the offscreen platform, on
// which a missing GL driver is an ordinary failure.
void choosePlatform()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool wantsX11 = platform.isEmpty() || platform.startsWith("xcb");
    if (!wantsX11)
        return;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && (!platform.isEmpty() || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace

int main(int argc, char** argv)
{
    choosePlatform();
    qInstallMessageHandler(silentMessages);
    QGuiApplication app(argc, argv);
    const bool softwareAttempt = qEnvironmentVariableIsSet(FallbackMarker);

    GpuDevice device;
    if (!device.initializeOffscreen(64, 64, nullptr)) {
        const unsigned long code = device.lastErrorCode();
        if (!softwareAttempt) {
            std::printf("Hardware device failed (0x%08lx), trying Mesa software rasteriser...\n", code);
            std::fflush(stdout);
            // Mesa picks its driver when the display is opened: start over with the software one.
            qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
            qputenv(FallbackMarker, "1");
            execv("/proc/self/exe", argv);
            std::printf("Could not create ANY OpenGL 3.3 device (0x%08lx)\n", code);
            return 1;
        }
        std::printf("Could not create ANY OpenGL 3.3 device (0x%08lx)\n", code);
        return 1;
    }
    std::printf("OpenGL 3.3 device created OK.\n");

    int exitCode = 0;
    {
        GpuVrtRenderer renderer;
        QString error;
        if (renderer.initialize(device.device(), &error)) {
            std::printf("Shader compiled and pipeline initialized OK (including new perspective branch).\n");
            std::printf("isValid() = %d\n", renderer.isValid() ? 1 : 0);
        } else {
            std::printf("SHADER COMPILE FAILED: %s\n", error.toLocal8Bit().constData());
            exitCode = 1;
        }
        // The renderer's objects go first, while the device's context is still current.
    }
    std::fflush(stdout);
    return exitCode;
}
