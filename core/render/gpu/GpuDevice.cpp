#include "render/gpu/GpuDevice.h"

#include "render/gpu/gpushader.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>

namespace {

QString deviceFailedText(quint32 code)
{
    return QStringLiteral("Не удалось создать устройство OpenGL 3.3 (код ошибки 0x%1). Видеокарта или её "
                          "драйвер могут не поддерживать OpenGL 3.3.")
        .arg(render::gpushader::hexCode(code));
}

QSurfaceFormat deviceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setSwapInterval(1); // one frame per vertical blank
    return format;
}

// Mesa unloads its DRI driver when the application's display connection closes; what the driver
// allocated once and keeps in its own globals (the software rasteriser's compiled shaders) then
// has no owner the leak check can see, and the process ends with a leak report of an unknown
// module. Once a context exists the loaded drivers are pinned: they stay until the process ends.
void keepGlDriversLoaded()
{
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const char* name = info->dlpi_name;
            if (name && std::strstr(name, "_dri.so"))
                static_cast<std::vector<std::string>*>(out)->emplace_back(name);
            return 0;
        },
        &drivers);
    // Outside the walk, which holds the loader's lock. Already loaded: this only marks them.
    for (const std::string& driver : drivers)
        dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// The square viewport inside a width x height target, with its top-left corner from the top.
struct Square {
    int x0 = 0;
    int y0 = 0;
    int side = 0;
};

Square centredSquare(int width, int height)
{
    Square s;
    s.side = std::min(width, height);
    s.x0 = (width - s.side) / 2;
    s.y0 = (height - s.side) / 2;
    return s;
}

} // namespace

GpuDevice::GpuDevice() = default;

GpuDevice::~GpuDevice()
{
    releaseAll();
    m_staging.clear();
    m_capturedFrame = QImage();
}

bool GpuDevice::initialize(QWindow* window, int width, int height, QString* error)
{
    releaseAll();
    if (!window || window->surfaceType() != QSurface::OpenGLSurface) {
        m_lastErrorCode = SurfaceNotUsable;
        if (error)
            *error = deviceFailedText(m_lastErrorCode);
        return false;
    }
    if (!window->handle())
        window->create();
    m_window = window;
    return initializeOn(window, width, height, error);
}

bool GpuDevice::initializeOffscreen(int width, int height, QString* error)
{
    releaseAll();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_lastErrorCode = NoGuiApplication;
        if (error)
            *error = deviceFailedText(m_lastErrorCode);
        return false;
    }
    m_offscreen = std::make_unique<QOffscreenSurface>();
    m_offscreen->setFormat(deviceFormat());
    m_offscreen->create();
    return initializeOn(m_offscreen.get(), width, height, error);
}

bool GpuDevice::initializeOn(QSurface* surface, int width, int height, QString* error)
{
    m_width = width;
    m_height = height;
    auto fail = [&](quint32 code, const QString& text) {
        m_lastErrorCode = code;
        if (error)
            *error = text;
        releaseAll();
        return false;
    };
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return fail(NoGuiApplication, deviceFailedText(NoGuiApplication));
    if (!surface || !surface->supportsOpenGL() || !surface->surfaceHandle())
        return fail(SurfaceNotUsable, deviceFailedText(SurfaceNotUsable));

    m_device = std::make_unique<QOpenGLContext>();
    m_device->setFormat(deviceFormat());
    if (!m_device->create())
        return fail(ContextCreationFailed, deviceFailedText(ContextCreationFailed));
    keepGlDriversLoaded();

    // A driver may hand out an older context than asked for; the shaders need GLSL 330.
    const QSurfaceFormat reached = m_device->format();
    if (reached.version() < qMakePair(3, 3)) {
        return fail(VersionTooLow,
                    QStringLiteral("Видеокарта поддерживает OpenGL только до уровня %1 — для 3D-рендеринга "
                                   "нужен минимум 3.3.")
                        .arg(QStringLiteral("%1.%2").arg(reached.majorVersion()).arg(reached.minorVersion())));
    }
    m_surface = surface;
    if (!m_device->makeCurrent(surface))
        return fail(SurfaceNotUsable, deviceFailedText(SurfaceNotUsable));
    m_context = render::gpushader::functionsFor(m_device.get());
    if (!m_context)
        return fail(NoCoreFunctions, deviceFailedText(NoCoreFunctions));

    QString targetError;
    if (!createRenderTarget(&targetError)) {
        m_lastErrorCode = ContextCreationFailed;
        if (error)
            *error = targetError;
        releaseAll();
        return false;
    }
    m_lastErrorCode = 0;
    return true;
}

bool GpuDevice::makeCurrent()
{
    if (!m_device || !m_surface)
        return false;
    // A window that was destroyed, or lost its platform window, can no longer be drawn to.
    if (m_window.isNull() && !m_offscreen)
        return false;
    if (!m_surface->surfaceHandle())
        return false;
    if (QOpenGLContext::currentContext() == m_device.get() && m_device->surface() == m_surface)
        return true;
    return m_device->makeCurrent(m_surface);
}

bool GpuDevice::createRenderTarget(QString* error, bool* storageFailed)
{
    if (storageFailed)
        *storageFailed = false;
    QOpenGLFunctions_3_3_Core* f = m_context;
    render::gpushader::takeError(f);
    f->glGenRenderbuffers(1, &m_renderTarget);
    f->glBindRenderbuffer(GL_RENDERBUFFER, m_renderTarget);
    f->glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, std::max(m_width, 1), std::max(m_height, 1));
    f->glBindRenderbuffer(GL_RENDERBUFFER, 0);
    const GLenum storageError = render::gpushader::takeError(f);
    if (!m_renderTarget || storageError != GL_NO_ERROR) {
        if (storageFailed)
            *storageFailed = true;
        if (error)
            *error = QStringLiteral("Не удалось получить back buffer цепочки обмена (0x%1).")
                         .arg(render::gpushader::hexCode(storageError));
        releaseRenderTarget();
        return false;
    }
    f->glGenFramebuffers(1, &m_framebuffer);
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    f->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_renderTarget);
    const GLenum status = f->glCheckFramebufferStatus(GL_FRAMEBUFFER);
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_device->defaultFramebufferObject());
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        if (error)
            *error = QStringLiteral("Не удалось создать render target view (0x%1).").arg(render::gpushader::hexCode(status));
        releaseRenderTarget();
        return false;
    }
    return true;
}

void GpuDevice::releaseRenderTarget()
{
    if (m_context && QOpenGLContext::currentContext() == m_device.get()) {
        if (m_framebuffer)
            m_context->glDeleteFramebuffers(1, &m_framebuffer);
        if (m_renderTarget)
            m_context->glDeleteRenderbuffers(1, &m_renderTarget);
    }
    // Without a current context the names die with the context itself.
    m_framebuffer = 0;
    m_renderTarget = 0;
}

void GpuDevice::releaseAll()
{
    if (m_device && m_context && makeCurrent())
        releaseRenderTarget();
    m_framebuffer = 0;
    m_renderTarget = 0;
    m_context = nullptr;
    if (m_device) {
        if (QOpenGLContext::currentContext() == m_device.get())
            m_device->doneCurrent();
        m_device.reset();
    }
    m_surface = nullptr;
    m_window = nullptr;
    m_offscreen.reset();
    m_width = 0;
    m_height = 0;
}

void GpuDevice::beginFrame(float red, float green, float blue, float alpha)
{
    if (!m_device || !m_framebuffer || !makeCurrent())
        return;
    QOpenGLFunctions_3_3_Core* f = m_context;
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    f->glDisable(GL_SCISSOR_TEST);
    f->glDisable(GL_DEPTH_TEST);
    f->glDisable(GL_BLEND);
    f->glViewport(0, 0, m_width, m_height);
    f->glClearColor(red, green, blue, alpha);
    f->glClear(GL_COLOR_BUFFER_BIT);
    // Every pipeline draws into the centred square; GL counts viewport rows from the bottom.
    const Square s = centredSquare(m_width, m_height);
    f->glViewport(s.x0, m_height - s.y0 - s.side, s.side, s.side);
}

void GpuDevice::present()
{
    if (compose())
        swap();
}

bool GpuDevice::compose()
{
    if (!m_device)
        return false;
    const bool capture = m_captureRequested;
    if (capture) {
        m_captureRequested = false;
        m_capturedFrame = QImage();
    }
    if (!makeCurrent())
        return false; // a lost surface: nothing to show and nothing to capture
    if (capture && m_framebuffer)
        captureSquare();

    QOpenGLFunctions_3_3_Core* f = m_context;
    if (m_window && m_framebuffer) {
        const qreal dpr = m_window->devicePixelRatio();
        const int targetWidth = int(m_window->width() * dpr);
        const int targetHeight = int(m_window->height() * dpr);
        f->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer);
        f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_device->defaultFramebufferObject());
        f->glBlitFramebuffer(0, 0, m_width, m_height, 0, 0, targetWidth, targetHeight, GL_COLOR_BUFFER_BIT,
                             GL_LINEAR);
        f->glBindFramebuffer(GL_FRAMEBUFFER, m_device->defaultFramebufferObject());
        return true;
    }
    f->glFlush();
    return false;
}

void GpuDevice::swap()
{
    if (!m_device || !m_window || !makeCurrent())
        return;
    // A window that is not on screen has nothing to swap; the frame (and a capture) still exist.
    if (m_window->isExposed())
        m_device->swapBuffers(m_window);
    else
        m_context->glFlush();
}

void GpuDevice::captureSquare()
{
    QOpenGLFunctions_3_3_Core* f = m_context;
    const Square s = centredSquare(m_width, m_height);
    if (s.side <= 0)
        return;
    const size_t rowBytes = size_t(s.side) * 4;
    const size_t bytes = rowBytes * size_t(s.side);
    if (m_staging.size() != bytes)
        m_staging.assign(bytes, 0);
    render::gpushader::takeError(f);
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    f->glReadPixels(s.x0, m_height - s.y0 - s.side, s.side, s.side, GL_RGBA, GL_UNSIGNED_BYTE, m_staging.data());
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (render::gpushader::takeError(f) != GL_NO_ERROR)
        return; // a failed capture is silent: the frame is still presented
    QImage image(s.side, s.side, QImage::Format_RGBA8888);
    if (image.isNull())
        return;
    // GL rows run bottom-up.
    for (int i = 0; i < s.side; ++i)
        std::memcpy(image.scanLine(i), m_staging.data() + size_t(s.side - 1 - i) * rowBytes, rowBytes);
    m_capturedFrame = image.convertToFormat(QImage::Format_RGB32);
}

void GpuDevice::clearAndPresent(float red, float green, float blue, float alpha)
{
    beginFrame(red, green, blue, alpha);
    present();
}

void GpuDevice::resize(int width, int height)
{
    if (!m_device || width <= 0 || height <= 0 || (width == m_width && height == m_height))
        return;
    if (!makeCurrent()) {
        releaseAll(); // the surface is gone: so is the device until the view initialises again
        return;
    }
    m_width = width;
    m_height = height;
    releaseRenderTarget();
    // A failed view leaves the device without a render target (frames are skipped until a later
    // resize succeeds; its text is dropped); buffers that cannot be allocated end the device.
    bool storageFailed = false;
    if (!createRenderTarget(nullptr, &storageFailed) && storageFailed)
        releaseAll();
}

QImage GpuDevice::takeCapturedFrame()
{
    QImage frame = m_capturedFrame;
    m_capturedFrame = QImage();
    return frame;
}
