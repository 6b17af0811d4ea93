// Slice of the volume texture, windowed to grey. GLSL 330: the compile step puts the version
// line and the stage define (QW_STAGE_VSMain or QW_STAGE_PSMain) in front of this text and a
// main() that calls the entry behind it.

layout(std140) uniform SliceParams {
    float SliceZ01;
    float WindowCenter;
    float WindowWidth;
    float _Padding;
};

#ifdef QW_STAGE_VSMain
out vec2 TexCoord;

// Full-screen triangle from the vertex id: (0,0), (2,0), (0,2); v runs downwards.
void VSMain()
{
    vec2 uv = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    TexCoord = uv;
    gl_Position = vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
}
#endif

#ifdef QW_STAGE_PSMain
uniform sampler3D VolumeTexture;
// 16-bit textures read as normalised values; this turns them back into voxel values.
uniform float VolumeValueScale;
in vec2 TexCoord;
out vec4 fragColor;

void PSMain()
{
    float value = texture(VolumeTexture, vec3(TexCoord, SliceZ01)).r * VolumeValueScale;
    float lo = WindowCenter - WindowWidth * 0.5;
    float hi = WindowCenter + WindowWidth * 0.5;
    float grey = clamp((value - lo) / max(hi - lo, 1e-6), 0.0, 1.0);
    fragColor = vec4(grey, grey, grey, 1.0);
}
#endif
