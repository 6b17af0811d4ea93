#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <qopengl.h>

#include <memory>
#include <vector>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;
class QSurface;
class QWindow;

// The GL 3.3 core context the GPU views draw with, and its render target: a framebuffer object of
// the view's size that stands for the swap chain's back buffer. Frames are drawn into it inside a
// centred square viewport; present() shows it on the window (when there is one) and, on request,
// reads the square back into a QImage. GUI thread only.
class GpuDevice
{
public:
    // Codes shown in the device-creation message where GL itself gives none.
    enum ErrorCode : quint32 {
        NoGuiApplication = 0x00000001,   // no QGuiApplication, so no platform to ask for GL
        ContextCreationFailed = 0x00000002,
        SurfaceNotUsable = 0x00000003,   // surface missing, not an OpenGL surface, or lost
        NoCoreFunctions = 0x00000004,    // the 3.3 core function table could not be resolved
        VersionTooLow = 0x00000005,      // the driver gave a context older than 3.3
    };

    GpuDevice();
    ~GpuDevice();
    GpuDevice(const GpuDevice&) = delete;
    GpuDevice& operator=(const GpuDevice&) = delete;

    // On the view's window, which must have the OpenGL surface type; width and height as the
    // toolkit reports them, without device-pixel-ratio scaling.
    bool initialize(QWindow* window, int width, int height, QString* error);
    // On an offscreen surface: for the self-test, tests and benchmarks.
    bool initializeOffscreen(int width, int height, QString* error);

    void beginFrame(float red, float green, float blue, float alpha);
    void present();
    // present() in two halves, for a caller that lets the rasteriser draw the copy to the window
    // while it goes on: compose() queues that copy (and takes a requested capture) and says
    // whether there is anything to swap; swap() then shows it.
    bool compose();
    void swap();
    void clearAndPresent(float red, float green, float blue, float alpha);
    void resize(int width, int height);
    QImage takeCapturedFrame();

    // Makes the context current on its surface (uploads outside a frame need it); false when
    // there is no device or the surface is gone.
    bool makeCurrent();

    // What the pipelines and textures take: the context owns the GL objects (the device), its
    // 3.3 core function table issues the commands (the immediate context).
    QOpenGLContext* device() const { return m_device.get(); }
    QOpenGLFunctions_3_3_Core* context() const { return m_context; }
    bool captureRequested() const { return m_captureRequested; }
    void setCaptureRequested(bool requested) { m_captureRequested = requested; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // The code of the last failed initialisation (0 after a success), for the self-test's lines.
    quint32 lastErrorCode() const { return m_lastErrorCode; }

private:
    bool initializeOn(QSurface* surface, int width, int height, QString* error);
    // *storageFailed tells a failed buffer allocation (the swap chain itself) from a failed view.
    bool createRenderTarget(QString* error, bool* storageFailed = nullptr);
    void releaseRenderTarget();
    void releaseAll();
    void captureSquare();

    std::unique_ptr<QOpenGLContext> m_device;
    QOpenGLFunctions_3_3_Core* m_context = nullptr;
    QSurface* m_surface = nullptr;
    QPointer<QWindow> m_window; // set when presenting to a window
    std::unique_ptr<QOffscreenSurface> m_offscreen;
    GLuint m_framebuffer = 0;  // the back buffer's framebuffer
    GLuint m_renderTarget = 0; // its colour renderbuffer (the render target view)
    int m_width = 0;
    int m_height = 0;
    bool m_captureRequested = false;
    QImage m_capturedFrame;
    std::vector<uchar> m_staging; // read-back buffer, kept while the size stays the same
    quint32 m_lastErrorCode = 0;
};
