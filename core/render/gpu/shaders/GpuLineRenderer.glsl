// Line strips in a fixed colour over the picture. GLSL 330: the compile step puts the version
// line and the stage define (QW_STAGE_VSMain or QW_STAGE_PSMain) in front of this text and a
// main() that calls the entry behind it.

#ifdef QW_STAGE_VSMain
layout(location = 0) in vec2 POSITION;

void VSMain()
{
    gl_Position = vec4(POSITION, 0.0, 1.0);
}
#endif

#ifdef QW_STAGE_PSMain
out vec4 fragColor;

// Bright yellow, nearly opaque: visible on any background.
void PSMain()
{
    fragColor = vec4(1.0, 0.92, 0.1, 0.95);
}
#endif
