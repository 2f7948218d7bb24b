// The small math of 3D voices: vector lengths, the level-and-HF filter record, the direction grid, the
// front/rear split and the centre and back extraction gains.
#pragma once

#include "platform/base/types.h"

// Length of v; v is scaled to unit length only when it is longer than 1.
float NormalizeVector(float v[3]);
// Length of (x, y, z); `out` is the unit vector, or all zeros for the zero vector.
double NormalizeVector3d(double x, double y, double z, float out[3]);

// Filter kinds of ComputeDistanceGain: pass, silence, gain only, one-pole low-pass.
inline constexpr ULONG kFxFilterPass = 0;
inline constexpr ULONG kFxFilterSilent = 1;
inline constexpr ULONG kFxFilterGain = 2;
inline constexpr ULONG kFxFilterOnePole = 3;

// A level and an HF level (millibels) at `referenceHz` as y = gain·x + coefficient·y[-1]: unity at DC
// times 10^(level/2000), with a power gain of 10^(hfLevel/2000) at the reference frequency.
void ComputeDistanceGain(LONG level, LONG hfLevel, float referenceHz, ULONG rate, ULONG* kind, float* coefficient,
                         float* gain);

// Snaps azimuth and elevation (degrees) to the grid the nodes are planned on.
void QuantizeDirection(float azimuth, float elevation, LONG* quantAzimuth, LONG* quantElevation);
// 16.16 front and rear weights of a direction; close sources (scaled distance below 0.5) lean to equal.
void FrontRearSplit(LONG azimuth, LONG elevation, ULONG* front, ULONG* rear, double scaledDistance);

// The extraction tables, indexed by whole degrees 0..44 (each entry is for twice that angle).
ULONG FxCentreTable(ULONG degrees);
ULONG FxBackTable(ULONG degrees);
// Six speakers: reduces the front pair and derives the centre gain. Angles are absolute degrees.
void PanGainQ16(ULONG azimuth, ULONG elevation, ULONG* left, ULONG* right, ULONG* centre);
// Eight speakers: ahead, the centre from the front pair; behind, the back outputs from the back inputs.
void PanGainQ16FromAngles(ULONG azimuth, ULONG elevation, ULONG* frontLeft, ULONG* frontRight, ULONG* centre,
                          ULONG* backLeftIn, ULONG* backRightIn, ULONG* backLeftOut, ULONG* backRightOut);
