// The filter's own values of the private property set: the current format and the environment value, and
// how both reach the started engine.

#include <cstring>

#include "driver/core/effect_setting.h"
#include "driver/core/settings_store.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/fx_interfaces.h"

namespace {

constexpr ULONG kFormatBytes = sizeof(WAVEFORMATEXTENSIBLE);
constexpr ULONG kEnvironmentBytes = 3;

// 0: 16-bit and smaller PCM containers, 1: 24-bit containers, 2: 32-bit PCM and every other format.
ULONG SampleTypeOf(const WAVEFORMATEXTENSIBLE& format) {
  ULONG tag = format.Format.wFormatTag;
  // An extensible header keeps its real tag in the low 16 bits of the SubFormat GUID's first
  // field, so both header styles reach the same PCM test below.
  if (tag == WAVE_FORMAT_EXTENSIBLE) tag = format.SubFormat.Data1 & 0xFFFF;
  if (tag != WAVE_FORMAT_PCM) return 2;
  const ULONG container = format.Format.wBitsPerSample;
  return container >= 32 ? 2 : container >= 24 ? 1 : 0;
}

// Swaps two values wherever they stand, not two slots, so a map that holds each position once
// still does afterwards. The else-if keeps a slot just changed to b from being turned back into a.
void ExchangeValues(LONG map[8], LONG a, LONG b) {
  for (int k = 0; k < 8; ++k) {
    if (map[k] == a) {
      map[k] = b;
    } else if (map[k] == b) {
      map[k] = a;
    }
  }
}

}  // namespace

NTSTATUS CKernelLibWaveCyclic::CurrentFormatProperty(PPCPROPERTY_REQUEST request) {
  if (!request->Value || request->ValueSize < kFormatBytes) return STATUS_INVALID_PARAMETER;
  if (request->Verb == KSPROPERTY_TYPE_GET) {
    std::memcpy(request->Value, &currentFormat_, kFormatBytes);
    request->ValueSize = kFormatBytes;
    return STATUS_SUCCESS;
  }
  if (request->Verb != KSPROPERTY_TYPE_SET) return STATUS_INVALID_PARAMETER;
  WAVEFORMATEXTENSIBLE format;
  std::memcpy(&format, request->Value, kFormatBytes);
  // The check runs on a local copy, so a refused format leaves currentFormat_ and the stored
  // setting as they were.
  const NTSTATUS checked = streamEngine_->CheckFormat(&format.Format);
  if (!NT_SUCCESS(checked)) return checked;
  currentFormat_ = format;
  const NTSTATUS saved = SettingsReadWriteIndexed(adapter_->GetDeviceObject(), kSettingsWrite, &currentFormat_,
                                                  kFormatBytes, u"CurrentFormat", endpointKey_);
  // With a physical render the result is the engine's answer; without one it is the status of the
  // save.
  return physRender_ ? ApplyFormatToEngine() : saved;
}

NTSTATUS CKernelLibWaveCyclic::EnvironmentProperty(PPCPROPERTY_REQUEST request) {
  if (!request->Value || request->ValueSize < kEnvironmentBytes) return STATUS_INVALID_PARAMETER;
  if (request->Verb == KSPROPERTY_TYPE_GET) {
    CKernelMutexLock lock(settingsMutex_);
    std::memcpy(request->Value, environment_, kEnvironmentBytes);
    request->ValueSize = kEnvironmentBytes;
    return STATUS_SUCCESS;
  }
  if (request->Verb != KSPROPERTY_TYPE_SET) return STATUS_INVALID_PARAMETER;
  if (std::memcmp(request->Value, environment_, kEnvironmentBytes) == 0) return STATUS_SUCCESS;
  CKernelMutexLock lock(settingsMutex_);
  UCHAR old[kEnvironmentBytes];
  std::memcpy(old, environment_, kEnvironmentBytes);
  // The new bytes must be in place before ApplyFormatToEngine, which reads them through
  // ChannelPositions; `old` puts them back if the engine refuses. That call takes the engine mutex
  // inside settingsMutex_, so taking the two in the opposite order elsewhere could deadlock.
  std::memcpy(environment_, request->Value, kEnvironmentBytes);
  engine_->SetChannelCopy(environment_[0]);
  const NTSTATUS status = ApplyFormatToEngine();
  if (!NT_SUCCESS(status)) {
    std::memcpy(environment_, old, kEnvironmentBytes);
    return status;
  }
  // Saved only once the engine has accepted the value, and the save's own status is not returned.
  SettingsReadWriteIndexed(adapter_->GetDeviceObject(), kSettingsWrite, environment_, kEnvironmentBytes, u"Environment",
                           endpointKey_);
  return status;
}

NTSTATUS CKernelLibWaveCyclic::ApplyFormatToEngine() {
  SetupScope setup(*this);
  // Read under the scope's engine mutex. With no started engine there is nothing to hand over, and
  // the members simply keep their values.
  if (!engineStarted_ || !engine_) return STATUS_SUCCESS;
  const ULONG speakerCode = SpeakerCodeFromFormat(&currentFormat_.Format);
  engine_->SetSampleType(SampleTypeOf(currentFormat_));
  LONG map[8];
  ChannelPositions(map);
  engine_->SetChannelMap(map);
  return StatusFromEngine(engine_->SetSampleRate(speakerCode, currentFormat_.Format.nSamplesPerSec));
}

void CKernelLibWaveCyclic::BuildChannelMap(LONG map[8]) const {
  // With both switches set, {0,1,4,5,6,7,2,3} becomes {0,1,5,4,6,7,2,3} after the first exchange
  // and {0,1,5,4,2,3,6,7} after the other two.
  static constexpr LONG kStandard[8] = {0, 1, 4, 5, 6, 7, 2, 3};
  std::memcpy(map, kStandard, sizeof kStandard);
  if (environment_[1]) ExchangeValues(map, 4, 5);
  if (environment_[2]) {
    ExchangeValues(map, 2, 6);
    ExchangeValues(map, 3, 7);
  }
}
