// The test side of the DirectSound stand-in: knobs it reads, and what it reports of its live objects and
// open pins. Lives in the program that loads "dsound.dll" (the module's calls resolve against it), so it
// outlasts every load of the module.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace sim::dsound {

// Device creation answers DSERR_ALLOCATED.
void SetDeviceBusy(bool busy);
bool DeviceBusy();
// SetSpeakerConfig refuses DSSPEAKER_7POINT1_SURROUND and DSSPEAKER_5POINT1_SURROUND.
void SetRefuseSurroundConfigs(bool refuse);
bool RefuseSurroundConfigs();
// One more render device at the end of the list, whose path is the card's topology filter.
void SetExtraTopologyDevice(bool extra);
bool ExtraTopologyDevice();

// Whether `object` is one of the stand-in's own (any of an object's interfaces), not a wrapper.
bool IsStandInObject(const void* object);
// Objects of the stand-in not yet destroyed, and pins they hold open, over every process.
int LiveObjects();
int OpenPins();
// Feeder threads running.
int FeederThreads();

// What the feeder threads spent on their own work (copying and mixing, not the pin writes), over every
// pass since the last Reset, and the longest machine-time gap between two passes of one feeder.
struct FeederStats {
  double cpuMicroseconds = 0;
  double worstPassMicroseconds = 0;
  double worstGapMilliseconds = 0;
  unsigned long long passes = 0;
};
FeederStats Feeding();

// Reset every knob and count (between tests).
void Reset();

// ---- called by the module ----
void ObjectCreated(const void* object);
void ObjectDestroyed(const void* object);
void AddInterface(const void* object, const void* interfacePointer);
void PinOpened();
void PinClosed();
void FeederStarted();
void FeederEnded();
void FeederPass(double cpuMicroseconds, double gapMilliseconds);

}  // namespace sim::dsound
