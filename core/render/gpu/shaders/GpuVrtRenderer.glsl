// Volume ray casting through the transfer function, with crops, jitter, the outside-body
// mask and a perspective camera with a surface mode for endoscopy. GLSL 330: the compile step puts the version
// line and the stage define (QW_STAGE_VSMain or QW_STAGE_PSMain) in front of this text and a
// main() that calls the entry behind it.

layout(std140) uniform VrtParams {
    vec3 CameraDir;
    float LightRangeMm;
    vec3 CameraRight;
    float _pad1;
    vec3 CameraUp;
    float _pad2;
    vec3 VolumeExtentMm;
    float _pad3;
    vec3 VoxelSizeMm;
    float _pad4;
    float HalfExtentMm;
    float RayStartMm;
    float RayLengthMm;
    int NumSteps;
    float PanU;
    float PanV;
    float HuMin;
    float HuMax;
    float EnableShading;
    int CropCount;
    float OpacityRefStepMm;
    float JitterEnabled;
    float PerspectiveEnabled;
    float HideOutsideBody;
    float SurfaceMode;
    float SurfaceHu;
    vec3 CameraPosMm;
    float FovDeg;
    vec3 CropDir0;
    float _pad8;
    vec3 CropRight0;
    float _pad9;
    vec3 CropUp0;
    float _pad10;
    float CropHalfExtentMm0;
    float CropPanU0;
    float CropPanV0;
    float _pad11;
    vec3 CropDir1;
    float _pad12;
    vec3 CropRight1;
    float _pad13;
    vec3 CropUp1;
    float _pad14;
    float CropHalfExtentMm1;
    float CropPanU1;
    float CropPanV1;
    float _pad15;
    vec3 CropDir2;
    float _pad16;
    vec3 CropRight2;
    float _pad17;
    vec3 CropUp2;
    float _pad18;
    float CropHalfExtentMm2;
    float CropPanU2;
    float CropPanV2;
    float _pad19;
    vec3 CropDir3;
    float _pad20;
    vec3 CropRight3;
    float _pad21;
    vec3 CropUp3;
    float _pad22;
    float CropHalfExtentMm3;
    float CropPanU3;
    float CropPanV3;
    float _pad23;
    vec3 CropDir4;
    float _pad24;
    vec3 CropRight4;
    float _pad25;
    vec3 CropUp4;
    float _pad26;
    float CropHalfExtentMm4;
    float CropPanU4;
    float CropPanV4;
    float _pad27;
    vec3 CropDir5;
    float _pad28;
    vec3 CropRight5;
    float _pad29;
    vec3 CropUp5;
    float _pad30;
    float CropHalfExtentMm5;
    float CropPanU5;
    float CropPanV5;
    float _pad31;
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
// The jitter takes the pixel position from the top-left corner of the target.
layout(origin_upper_left) in vec4 gl_FragCoord;

uniform sampler3D VolumeTexture;
// 16-bit textures read as normalised values; this turns them back into voxel values.
uniform float VolumeValueScale;
uniform sampler1D TransferFunctionTexture;
// 12 when the transfer function carries its averaged levels (4096 texels down to 1), else 0.
uniform int TransferFunctionLevels;
uniform sampler3D OutsideBodyMask;
// One byte per block of BlockVoxels^3 voxels. Compositing: 0 where no sample can add colour.
// Surface: 255 where a sample may reach the wall's value; elsewhere d, and every block within
// d - 1 blocks along each axis stays below it. Read only when FastWalk is set; FastWalk also
// limits the walk to the samples inside the volume's box.
uniform sampler3D BlockOccupancy;
uniform int FastWalk;
uniform int BlockVoxels;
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

// Between two samples whose values differ by more than RefineHu the composite walk classifies
// the values between them as well, as the CPU caster does; in up to MaxRefine parts: the steps
// here are half a voxel, a part is then at most a few hundredths of a millimetre deep.
const float RefineHu = 60.0;
const int MaxRefine = 8;

// All samples use level 0 explicitly: they sit in data-dependent loops.
float density(vec3 uvw)
{
    return textureLod(VolumeTexture, uvw, 0.0).r * VolumeValueScale;
}

bool insideVolume(vec3 uvw)
{
    return all(greaterThanEqual(uvw, vec3(0.0))) && all(lessThanEqual(uvw, vec3(1.0)));
}

// Gradient lighting with the light near the viewer: the factor on a sample's colour and the
// highlight added to it; where the field is flat, 1 and 0.
vec2 lighting(vec3 uvw, vec3 g, vec3 lightDir, vec3 halfVector)
{
    vec3 gradient = vec3(density(uvw + vec3(g.x, 0.0, 0.0)) - density(uvw - vec3(g.x, 0.0, 0.0)),
                         density(uvw + vec3(0.0, g.y, 0.0)) - density(uvw - vec3(0.0, g.y, 0.0)),
                         density(uvw + vec3(0.0, 0.0, g.z)) - density(uvw - vec3(0.0, 0.0, g.z)));
    float len = length(gradient);
    if (len <= 1e-5)
        return vec2(1.0, 0.0);
    vec3 normal = -gradient / len; // surfaces face towards lower density
    float diffuse = max(0.0, dot(normal, lightDir));
    float specular = pow(clamp(dot(normal, halfVector), 0.0, 1.0), 24.0);
    return vec2(0.35 + 0.65 * diffuse, specular * 0.18);
}

void PSMain()
{
    vec2 ndc = vec2(2.0 * TexCoord.x - 1.0, -(2.0 * TexCoord.y - 1.0));
    vec3 origin;
    vec3 direction;
    if (PerspectiveEnabled > 0.5) {
        origin = CameraPosMm;
        float k = tan(radians(FovDeg) * 0.5);
        direction = normalize(CameraDir + CameraRight * (ndc.x * k) + CameraUp * (ndc.y * k));
    } else {
        origin = CameraRight * (ndc.x * HalfExtentMm + PanU) + CameraUp * (ndc.y * HalfExtentMm + PanV);
        direction = CameraDir;
    }
    int steps = max(NumSteps, 2);
    float stepMm = RayLengthMm / float(steps - 1);

    // Interleaved gradient noise of the pixel centre: shifts the samples against ring artefacts.
    float j = 0.0;
    if (JitterEnabled > 0.5)
        j = fract(52.9829189 * fract(0.06711056 * gl_FragCoord.x + 0.00583715 * gl_FragCoord.y));

    if (PerspectiveEnabled > 0.5 && SurfaceMode > 0.5) {
        // First wall along the ray, refined by bisection, lit like an endoscope's lamp.
        float hit = 0.0;
        bool found = false;
        ivec3 surfaceBlocks = FastWalk != 0 ? textureSize(BlockOccupancy, 0) : ivec3(1);
        vec3 surfaceVoxels = VolumeExtentMm / VoxelSizeMm;
        ivec3 heldBlock = ivec3(-1); // the last block found to hold something: not read again
        float blockSide = float(max(BlockVoxels, 1));
        float perBlock = 1.0 / blockSide; // exact: sides are powers of two
        for (int i = 0; i < steps; ++i) {
            float t = RayStartMm + stepMm * (float(i) + (i == 0 ? 0.0 : j));
            vec3 p = origin + direction * t;
            vec3 uvw = p / VolumeExtentMm + 0.5;
            if (!insideVolume(uvw))
                break;
            if (FastWalk != 0 && i > 0) {
                // The open blocks around one no sample of which reaches the wall's value are
                // crossed in one go: on to their last sample.
                vec3 v = uvw * surfaceVoxels - 0.5;
                ivec3 b = clamp(ivec3(floor(v * perBlock)), ivec3(0), surfaceBlocks - 1);
                int reach = -1; // blocks of open space on every side of b
                if (b != heldBlock) {
                    int code = int(texelFetch(BlockOccupancy, b, 0).r * 255.0 + 0.5);
                    if (code < 255)
                        reach = max(code, 1) - 1;
                    else
                        heldBlock = b;
                }
                if (reach >= 0) {
                    vec3 lo = (vec3(b - reach) * blockSide + 0.5) / surfaceVoxels * VolumeExtentMm
                              - 0.5 * VolumeExtentMm;
                    vec3 hi = (vec3(b + reach + 1) * blockSide + 0.5) / surfaceVoxels * VolumeExtentMm
                              - 0.5 * VolumeExtentMm;
                    float tExit = 1e30;
                    for (int a = 0; a < 3; ++a) {
                        if (direction[a] > 1e-12)
                            tExit = min(tExit, (hi[a] - origin[a]) / direction[a]);
                        else if (direction[a] < -1e-12)
                            tExit = min(tExit, (lo[a] - origin[a]) / direction[a]);
                    }
                    int k = max(i, min(int(floor((tExit - RayStartMm) / stepMm - j)) - 1, steps - 1));
                    i = k;
                    continue;
                }
            }
            if (!cropVisible(p))
                continue;
            float value = density(uvw);
            if (value >= SurfaceHu) {
                if (i == 0) {
                    hit = t;
                } else {
                    // Three halvings, then the crossing of the straight line between the two
                    // values left: the field is nearly linear over an eighth of a step. The sample
                    // before the wall is placed and read here, whether the walk stepped or jumped
                    // to it: the same arithmetic either way, so both walks give the same picture
                    // to the last bit. It is needed only when every halving lands at the wall.
                    float lo = RayStartMm + stepMm * (float(i - 1) + (i == 1 ? 0.0 : j));
                    float hi = t;
                    float below = 0.0;
                    bool belowRead = false;
                    float above = value;
                    for (int b = 0; b < 3; ++b) {
                        float mid = 0.5 * (lo + hi);
                        float m = density((origin + direction * mid) / VolumeExtentMm + 0.5);
                        if (m >= SurfaceHu) {
                            hi = mid;
                            above = m;
                        } else {
                            lo = mid;
                            below = m;
                            belowRead = true;
                        }
                    }
                    if (!belowRead)
                        below = density((origin + direction * lo) / VolumeExtentMm + 0.5);
                    hit = mix(lo, hi, clamp((SurfaceHu - below) / max(above - below, 1e-6), 0.0, 1.0));
                }
                found = true;
                break;
            }
        }
        if (!found) {
            fragColor = vec4(0.0, 0.0, 0.0, 1.0);
            return;
        }
        vec3 h = origin + direction * hit;
        vec3 uvwHit = h / VolumeExtentMm + 0.5;
        // The colour of the tissue just behind the wall, not of the threshold itself.
        float tissue = density((h + direction) / VolumeExtentMm + 0.5);
        float n = clamp((max(tissue, SurfaceHu) - HuMin) / max(HuMax - HuMin, 1e-6), 0.0, 1.0);
        vec3 base = textureLod(TransferFunctionTexture, n, 0.0).rgb;

        // The wall's normal from differences two voxels either side, averaged over the voxels
        // around the hit across each axis: a wall that steps from voxel to voxel (a thin bronchus,
        // a sharp-edged series) is lit as the smooth surface it stands for instead of in rings of
        // light and shadow, one per step (the highlight shows every one of them).
        vec3 o = VoxelSizeMm / VolumeExtentMm;
        vec3 gradient = vec3(0.0);
        for (int u = -1; u <= 1; ++u) {
            for (int w = -1; w <= 1; ++w) {
                vec3 ax = uvwHit + vec3(0.0, float(u) * o.y, float(w) * o.z);
                vec3 ay = uvwHit + vec3(float(u) * o.x, 0.0, float(w) * o.z);
                vec3 az = uvwHit + vec3(float(u) * o.x, float(w) * o.y, 0.0);
                gradient += vec3(density(ax + vec3(2.0 * o.x, 0.0, 0.0)) - density(ax - vec3(2.0 * o.x, 0.0, 0.0)),
                                 density(ay + vec3(0.0, 2.0 * o.y, 0.0)) - density(ay - vec3(0.0, 2.0 * o.y, 0.0)),
                                 density(az + vec3(0.0, 0.0, 2.0 * o.z)) - density(az - vec3(0.0, 0.0, 2.0 * o.z)));
            }
        }
        gradient /= VoxelSizeMm;
        float len = length(gradient);
        vec3 normal = len > 1e-5 ? -gradient / len : -direction;
        if (dot(normal, -direction) < 0.0)
            normal = -normal;
        float diffuse = clamp(dot(normal, -direction), 0.0, 1.0);
        float specular = pow(diffuse, 40.0);
        float range = max(LightRangeMm, 1.0);
        float q = hit / range;
        float attenuation = 1.0 / (1.0 + q * q);
        vec3 colour = base * (0.10 + 0.90 * diffuse) * attenuation
                      + vec3(1.0, 0.97, 0.92) * specular * 0.22 * attenuation;
        fragColor = vec4(clamp(colour, 0.0, 1.0), 1.0);
        return;
    }

    // Compositing, front to back. Preset opacities are defined for 0.5 mm steps.
    float e = stepMm / max(OpacityRefStepMm, 1e-3);
    // Gradient reads about a millimetre either side, in whole-voxel terms as the CPU caster takes
    // them: across a wall blurred over a voxel a half-voxel difference changes from cell to cell
    // and shades the wall in bands.
    vec3 g = clamp(1.0 / max(VoxelSizeMm, vec3(0.001)), vec3(0.5), vec3(3.5)) * VoxelSizeMm / VolumeExtentMm;
    vec3 lightDir = normalize(-direction + CameraUp * 0.3);
    vec3 halfVector = normalize(lightDir - direction);
    vec3 C = vec3(0.0);
    float A = 0.0;
    int first = 0;
    int last = steps - 1;
    ivec3 blocks = ivec3(1);
    vec3 voxels = VolumeExtentMm / VoxelSizeMm;
    if (FastWalk != 0) {
        // Samples outside the box are skipped below anyway: only those near it are walked, with
        // a step of slack on each side against rounding.
        float t0 = -1e30;
        float t1 = 1e30;
        vec3 halfSize = 0.5 * VolumeExtentMm;
        for (int a = 0; a < 3; ++a) {
            if (abs(direction[a]) < 1e-12) {
                if (abs(origin[a]) > halfSize[a])
                    t1 = -1e30;
            } else {
                float ta = (-halfSize[a] - origin[a]) / direction[a];
                float tb = (halfSize[a] - origin[a]) / direction[a];
                t0 = max(t0, min(ta, tb));
                t1 = min(t1, max(ta, tb));
            }
        }
        if (t0 > t1) {
            fragColor = vec4(0.0, 0.0, 0.0, 1.0);
            return;
        }
        first = max(first, int(floor((t0 - RayStartMm) / stepMm - j)) - 1);
        last = min(last, int(ceil((t1 - RayStartMm) / stepMm - j)) + 1);
        blocks = textureSize(BlockOccupancy, 0);
    }
    ivec3 heldBlock = ivec3(-1); // the last block found to hold something: not read again
    float blockSide = float(max(BlockVoxels, 1));
    float perBlock = 1.0 / blockSide; // exact: sides are powers of two
    int firstInside = -1;
    int previous = -1; // the sample whose value valuePrevious holds
    float valuePrevious = 0.0;
    for (int i = first; i <= last; ++i) {
        if (A > 0.98)
            break;
        float t = RayStartMm + stepMm * (float(i) + j);
        vec3 p = origin + direction * t;
        vec3 uvw = p / VolumeExtentMm + 0.5;
        if (!insideVolume(uvw))
            continue;
        if (firstInside < 0)
            firstInside = i;
        if (FastWalk != 0) {
            // The voxel position linear filtering reads from, and its block.
            vec3 v = uvw * voxels - 0.5;
            ivec3 b = clamp(ivec3(floor(v * perBlock)), ivec3(0), blocks - 1);
            bool empty = false;
            if (b != heldBlock) {
                empty = texelFetch(BlockOccupancy, b, 0).r < 0.5;
                if (!empty)
                    heldBlock = b;
            }
            if (empty) {
                // Straight on to the last sample still inside this block (its neighbours'
                // values are part of its range, so rounding at the border costs nothing).
                vec3 lo = (vec3(b) * blockSide + 0.5) / voxels * VolumeExtentMm - 0.5 * VolumeExtentMm;
                vec3 hi = (vec3(b + 1) * blockSide + 0.5) / voxels * VolumeExtentMm - 0.5 * VolumeExtentMm;
                float tExit = 1e30;
                for (int a = 0; a < 3; ++a) {
                    if (direction[a] > 1e-12)
                        tExit = min(tExit, (hi[a] - origin[a]) / direction[a]);
                    else if (direction[a] < -1e-12)
                        tExit = min(tExit, (lo[a] - origin[a]) / direction[a]);
                }
                int k = int(floor((tExit - RayStartMm) / stepMm - j)) - 1;
                i = max(i, min(k, last));
                continue;
            }
        }
        if (HideOutsideBody > 0.5 && textureLod(OutsideBodyMask, uvw, 0.0).r > 0.5)
            continue;
        if (!cropVisible(p))
            continue;
        float value = density(uvw);
        if (i > firstInside && previous != i - 1) {
            // The sample before was jumped over, masked or cut: its value is read here.
            valuePrevious = density((origin + direction * (t - stepMm)) / VolumeExtentMm + 0.5);
        }
        float dv = i > firstInside ? value - valuePrevious : 0.0;
        valuePrevious = value;
        previous = i;
        // Across a sharp edge the values between this sample and the one before are classified
        // too, each for its share of the step: a thin band of the transfer function (the lung
        // preset's peak at the wall of an airway) is otherwise met by one ray and missed by its
        // neighbour, wherever their samples happen to fall, and draws rings over every such wall.
        int parts = abs(dv) > RefineHu ? min(int(abs(dv) / RefineHu) + 1, MaxRefine) : 1;
        if (parts > 1 && TransferFunctionLevels > 0) {
            // Most edges join values the preset leaves out (air and soft tissue for bone): one
            // averaged texel on each side of the span says whether any of them shows.
            float range = max(HuMax - HuMin, 1e-6);
            float a = clamp((min(value, value - dv) - HuMin) / range, 0.0, 1.0) * 4096.0;
            float b = clamp((max(value, value - dv) - HuMin) / range, 0.0, 1.0) * 4096.0;
            int lo = max(int(floor(a - 0.5)) - 1, 0);
            int hi = min(int(floor(b - 0.5)) + 2, 4095);
            int level = 0;
            while ((hi >> level) - (lo >> level) > 1)
                ++level;
            if (texelFetch(TransferFunctionTexture, lo >> level, level).a
                    + texelFetch(TransferFunctionTexture, hi >> level, level).a <= 0.0)
                parts = 0;
        }
        if (parts == 1) {
            vec4 tf = textureLod(TransferFunctionTexture, clamp((value - HuMin) / max(HuMax - HuMin, 1e-6), 0.0, 1.0), 0.0);
            if (tf.a <= 0.003)
                continue;
            float alpha = 1.0 - pow(1.0 - clamp(tf.a, 0.0, 1.0), e);
            vec3 colour = tf.rgb;
            if (EnableShading > 0.5) {
                vec2 l = lighting(uvw, g, lightDir, halfVector);
                colour = tf.rgb * l.x + vec3(1.0, 0.95, 0.85) * l.y;
            }
            C += (1.0 - A) * colour * alpha;
            A += (1.0 - A) * alpha;
            continue;
        }
        float share = e / float(parts);
        bool shaded = false;
        vec2 l = vec2(1.0, 0.0);
        for (int s = 1; s <= parts; ++s) {
            float v = value - dv + dv * (float(s) / float(parts));
            vec4 tf = textureLod(TransferFunctionTexture, clamp((v - HuMin) / max(HuMax - HuMin, 1e-6), 0.0, 1.0), 0.0);
            if (tf.a <= 0.003)
                continue;
            if (!shaded && EnableShading > 0.5) {
                // One normal for the whole step, read where the sample is.
                shaded = true;
                l = lighting(uvw, g, lightDir, halfVector);
            }
            float alpha = 1.0 - pow(1.0 - clamp(tf.a, 0.0, 1.0), share);
            vec3 colour = tf.rgb * l.x + vec3(1.0, 0.95, 0.85) * l.y;
            C += (1.0 - A) * colour * alpha;
            A += (1.0 - A) * alpha;
            if (A > 0.98)
                break;
        }
    }
    fragColor = vec4(C, 1.0);
}
#endif
