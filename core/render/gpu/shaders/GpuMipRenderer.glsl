// Orthographic intensity projection (maximum, minimum, average) with crop masks. GLSL 330: the compile step puts the version
// line and the stage define (QW_STAGE_VSMain or QW_STAGE_PSMain) in front of this text and a
// main() that calls the entry behind it.

layout(std140) uniform CameraParams {
    vec3 CameraDir;
    float _pad0;
    vec3 CameraRight;
    float _pad1;
    vec3 CameraUp;
    float _pad2;
    vec3 VolumeExtentMm;
    float _pad3;
    float HalfExtentMm;
    float RayStartMm;
    float RayLengthMm;
    int NumSteps;
    float PanU;
    float PanV;
    float WindowCenter;
    float WindowWidth;
    int Mode;
    int CropCount;
    float _pad5;
    float _pad6;
    vec3 CropDir0;
    float _pad7;
    vec3 CropRight0;
    float _pad8;
    vec3 CropUp0;
    float _pad9;
    float CropHalfExtentMm0;
    float CropPanU0;
    float CropPanV0;
    float _pad10;
    vec3 CropDir1;
    float _pad11;
    vec3 CropRight1;
    float _pad12;
    vec3 CropUp1;
    float _pad13;
    float CropHalfExtentMm1;
    float CropPanU1;
    float CropPanV1;
    float _pad14;
    vec3 CropDir2;
    float _pad15;
    vec3 CropRight2;
    float _pad16;
    vec3 CropUp2;
    float _pad17;
    float CropHalfExtentMm2;
    float CropPanU2;
    float CropPanV2;
    float _pad18;
    vec3 CropDir3;
    float _pad19;
    vec3 CropRight3;
    float _pad20;
    vec3 CropUp3;
    float _pad21;
    float CropHalfExtentMm3;
    float CropPanU3;
    float CropPanV3;
    float _pad22;
    vec3 CropDir4;
    float _pad23;
    vec3 CropRight4;
    float _pad24;
    vec3 CropUp4;
    float _pad25;
    float CropHalfExtentMm4;
    float CropPanU4;
    float CropPanV4;
    float _pad26;
    vec3 CropDir5;
    float _pad27;
    vec3 CropRight5;
    float _pad28;
    vec3 CropUp5;
    float _pad29;
    float CropHalfExtentMm5;
    float CropPanU5;
    float CropPanV5;
    float _pad30;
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

uniform sampler2D CropMask0;
uniform sampler2D CropMask1;
uniform sampler2D CropMask2;
uniform sampler2D CropMask3;
uniform sampler2D CropMask4;
uniform sampler2D CropMask5;

// One crop: the point's place in the viewport square of the moment the crop was drawn; outside
// that square the drawing did not cover it. Inside, white keeps and black cuts.
bool cropKeeps(vec3 p, vec3 right, vec3 up, float halfExtent, float panU, float panV, sampler2D mask)
{
    float x = (dot(p, right) - panU) / halfExtent;
    float y = (dot(p, up) - panV) / halfExtent;
    if (x < -1.0 || x > 1.0 || y < -1.0 || y > 1.0)
        return true;
    return textureLod(mask, vec2((x + 1.0) * 0.5, (1.0 - y) * 0.5), 0.0).r >= 0.5;
}

// Six named masks and six unrolled tests: samplers cannot be indexed by a loop variable here.
bool cropVisible(vec3 p)
{
    if (CropCount > 0 && !cropKeeps(p, CropRight0, CropUp0, CropHalfExtentMm0, CropPanU0, CropPanV0, CropMask0))
        return false;
    if (CropCount > 1 && !cropKeeps(p, CropRight1, CropUp1, CropHalfExtentMm1, CropPanU1, CropPanV1, CropMask1))
        return false;
    if (CropCount > 2 && !cropKeeps(p, CropRight2, CropUp2, CropHalfExtentMm2, CropPanU2, CropPanV2, CropMask2))
        return false;
    if (CropCount > 3 && !cropKeeps(p, CropRight3, CropUp3, CropHalfExtentMm3, CropPanU3, CropPanV3, CropMask3))
        return false;
    if (CropCount > 4 && !cropKeeps(p, CropRight4, CropUp4, CropHalfExtentMm4, CropPanU4, CropPanV4, CropMask4))
        return false;
    if (CropCount > 5 && !cropKeeps(p, CropRight5, CropUp5, CropHalfExtentMm5, CropPanU5, CropPanV5, CropMask5))
        return false;
    return true;
}

void PSMain()
{
    // Screen y grows downwards, world up is positive.
    vec2 ndc = vec2(2.0 * TexCoord.x - 1.0, -(2.0 * TexCoord.y - 1.0));
    vec3 origin = CameraRight * (ndc.x * HalfExtentMm + PanU) + CameraUp * (ndc.y * HalfExtentMm + PanV);
    int steps = max(NumSteps, 2);
    float maxValue = -3.402823e38;
    float minValue = 3.402823e38;
    float sum = 0.0;
    int hits = 0;
    // A real loop with explicit level 0: the sampling sits under a data-dependent condition.
    for (int i = 0; i < steps; ++i) {
        float t = RayStartMm + RayLengthMm * float(i) / float(steps - 1);
        vec3 p = origin + CameraDir * t;
        vec3 uvw = p / VolumeExtentMm + 0.5;
        if (any(lessThan(uvw, vec3(0.0))) || any(greaterThan(uvw, vec3(1.0))))
            continue;
        if (!cropVisible(p))
            continue;
        float value = textureLod(VolumeTexture, uvw, 0.0).r * VolumeValueScale;
        maxValue = max(maxValue, value);
        minValue = min(minValue, value);
        sum += value;
        ++hits;
    }
    float value;
    if (hits == 0)
        value = WindowCenter - WindowWidth; // below the window: black
    else if (Mode == 1)
        value = minValue;
    else if (Mode == 2)
        value = sum / float(hits);
    else
        value = maxValue;
    float lo = WindowCenter - 0.5 * WindowWidth;
    float hi = WindowCenter + 0.5 * WindowWidth;
    float grey = clamp((value - lo) / max(hi - lo, 1e-6), 0.0, 1.0);
    fragColor = vec4(grey, grey, grey, 1.0);
}
#endif
