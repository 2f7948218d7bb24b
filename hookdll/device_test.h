// Whether a DirectSound device is served: the card's own, not a digital output, and its driver in
// game-audio mode.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/types.h"
#include "platform/dsound/dsound.h"

bool IsZUDevice(const GUID* device);
BOOL MatchDeviceCallback(DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A_DATA* description, LPVOID context);
// Size in bytes of waveOut device 0's interface path, which goes into `path` (512 characters); 0 for none.
DWORD GetDefaultDeviceSymbolic(char* path);
bool IsDigitalOut(const GUID* device);
int IsZUAvailable(const char* path);
