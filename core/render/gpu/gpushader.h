#pragma once
// Shared construction steps of the four GPU pipelines: program texts from the resources,
// run-time compilation of their two entry points, linking, and the GL error helpers.

#include <QByteArray>
#include <QString>
#include <qopengl.h>

class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;

namespace render::gpushader {

// The GLSL 330 text of a program ("GpuSliceRenderer", "GpuMipRenderer", "GpuVrtRenderer",
// "GpuLineRenderer"), as kept in the resources unless a replacement was set.
QByteArray programText(const QString& programName);

// Replaces a program's text for this process (a null array restores the built-in one). Lets a
// test feed a broken text through the same compile path.
void setProgramTextOverride(const QString& programName, const QByteArray& text);

// The 3.3 core function table of a context that is current on this thread; null when the
// context is null, not current here, or lacks 3.3 core.
QOpenGLFunctions_3_3_Core* functionsFor(QOpenGLContext* device);

// Compiles one entry point ("VSMain" as a vertex shader, "PSMain" as a fragment shader) of a
// program text. The text carries both stages; the entry's stage is selected by a define and a
// main() that calls the entry is appended. On failure *shader is 0 and *error (if given) is
// "Ошибка компиляции шейдера \"<entry>\": <GL log>"; createFailedText is used when no shader
// object could be made at all.
bool compileEntry(QOpenGLFunctions_3_3_Core* f, const QString& programName, const char* entryPoint,
                  GLuint* shader, const QString& createFailedText, QString* error);

// Links the two compiled stages into a program; 0 on failure.
GLuint linkProgram(QOpenGLFunctions_3_3_Core* f, GLuint vertexShader, GLuint pixelShader);

// A trilinear, clamp-to-edge sampler object without mipmaps; 0 on failure.
GLuint createSampler(QOpenGLFunctions_3_3_Core* f);

// Binds the named sampler uniform to a texture unit (no-op when the uniform is unused).
void setSamplerUnit(QOpenGLFunctions_3_3_Core* f, GLuint program, const char* name, int unit);

// A dynamic uniform buffer of the given size bound to binding point 0 of the named std140 block;
// 0 when the buffer cannot be made or the program has no such block of exactly that size.
GLuint createUniformBlockBuffer(QOpenGLFunctions_3_3_Core* f, GLuint program, const char* blockName,
                                int sizeBytes);

// Rewrites a whole uniform buffer (write-discard). False when the buffer could not be mapped:
// then it keeps its previous contents.
bool writeUniformBuffer(QOpenGLFunctions_3_3_Core* f, GLuint buffer, const void* data, int sizeBytes);

// The factor that turns what the 3D texture bound on the active unit reads as into voxel values:
// 1 for float textures, 32767 for signed and 65535 for unsigned 16-bit normalised ones.
float boundVolumeValueScale(QOpenGLFunctions_3_3_Core* f);

// Drains the GL error queue and returns the first error (GL_NO_ERROR when none).
GLenum takeError(QOpenGLFunctions_3_3_Core* f);

// A result code as the messages show it: 8 hexadecimal digits, zero-padded.
QString hexCode(quint32 code);

} // namespace render::gpushader
