// Test exports of the stand-in, beside the thirteen entry points (found with GetProcAddress):
//
// SetwrightTest_Script(section, key, value): sets one line of the device script as "setwright-standin.ini"
//   beside the DLL would (read at ConfLibInit); a null value removes it. Sections are the endpoint names
//   ("Speaker", "HeadPhone", "SPDIFOut", "HDMI", "LineIn", "MicIn", "SPDIFIn", "AuxIn", "StereoMix", "CD")
//   and "Device" for the whole card. Keys of an endpoint section:
//     Features=w0,...,w7            the feature words "GetSupportFeature" answers (else the driver's)
//     Caps1=<n>                     bits added to word 4 of the driver's feature words ("0x8")
//     HardwareEq=1                  "HWEQBassControl"/"HWEQTrebleControl" exist on the endpoint
//     HeadphoneAmplifier=1          "HPAmplifierControl" exists on the endpoint
//     IsSupportDolbyDigitalLive=1, IsSupportDTSInteractive=1, IsSupportVexoSurround71=1
//     DolbyPath=<path>              what "GetDolbyPCEEv4ExecutionFilePath" answers (else it fails)
//     Store.<key>=<text>            the value of a stored key never written
//     Answer.<key>=<text>           a read of the key answers this text (result 0 unless Result.<key>)
//     Answer.<key>.<s>=<text>       the same for a key read with selector s (before Answer.<key>)
//     Result.<key>=<n>              reads and writes of the key answer n
//     WriteResult.<key>=<n>         writes of the key answer n (its reads go on as before)
//     Unterminated.<key>=1          a read fills all 512 units of the value buffer, with no terminator
//     FailUntilWritten.<key>=1      reads of the key fail (5) until the panel writes it once
//   Keys of "Device": CreateDeviceListResult=<n>, DriverVer, FirmwareVer, DirectXVer.
// SetwrightTest_ExternalSet(id, key, value, args): writes the key as another program would: the change
//   reaches the driver or the store but is not the panel's, so the next look fires event 12. `value` holds
//   the key's number (2 or 4 bytes) or a terminated text; `args` a 32-bit argument or null.
// SetwrightTest_JournalCount / SetwrightTest_JournalEntry / SetwrightTest_ClearJournal: every call of the
//   entry points, in order.
#pragma once

#include <cstdint>

#include "outside/setwright/setwright_exports.h"

struct SetwrightJournalEntry {
  SetwrightDeviceId id;
  WCHAR call[32];    // "PropertyControl", "PlayTestSound", ...
  WCHAR name[64];    // the key, the wave path, or the GUID text
  uint8_t value[32];  // the first bytes of the value buffer (a write's value, or a read's answer)
  uint8_t args[32];   // the first bytes of the argument buffer
  uint8_t hasValue, hasArgs, set;
  uint32_t mask;      // PlayTestSound's channel mask
  int32_t result;
};

extern "C" {
int SetwrightTest_Script(const WCHAR* section, const WCHAR* key, const WCHAR* value);
int SetwrightTest_ExternalSet(SetwrightDeviceId id, const WCHAR* key, const void* value, const void* args);
int SetwrightTest_JournalCount(void);
int SetwrightTest_JournalEntry(int index, SetwrightJournalEntry* entry);
void SetwrightTest_ClearJournal(void);
}
