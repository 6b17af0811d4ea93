#pragma once

// How a left drag turns the 3D views: 0 free (trackball), 1 in-plane about the view centre.
enum VolumeRotationMode : int { FreeRotation = 0, InPlaneRotation = 1 };
using GlRotationMode = VolumeRotationMode;
