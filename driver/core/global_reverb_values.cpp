/*
 * Keeps the reverb choice in step between the member fields, the per-endpoint settings store and
 * the engine's reverb object. Attach must come first, since it supplies the device and key that
 * Load and Save use. Load then restores and applies the stored choice, and Property answers reads
 * from the fields or checks, saves and applies a new choice.
 */
#include "driver/core/global_reverb_values.h"

#include "driver/core/settings_store.h"
#include "driver/core/wave_environment_tables.h"
#include "driver/engine/fx_interfaces.h"
#include "platform/portcls/ks.h"

namespace {
constexpr ULONG kVerbGet = KSPROPERTY_TYPE_GET;
constexpr ULONG kVerbSet = KSPROPERTY_TYPE_SET;
constexpr ULONG kApplyRecord = 2;

bool ValidRoomSize(LONG size) { return size >= 0 && size < kEnvironmentRoomSizes; }
}  // namespace

void CGlobalReverbValues::Attach(IFxGlobalReverb* reverb, PDEVICE_OBJECT device, LONG endpointKey) {
  reverb_ = reverb;
  device_ = device;
  endpointKey_ = endpointKey;
}

void CGlobalReverbValues::Save(PCWSTR name, const void* value, ULONG size) {
  SettingsReadWriteIndexed(device_, kSettingsWrite, const_cast<void*>(value), size, name, endpointKey_);
}

void CGlobalReverbValues::Load() {
  // The defaults stand wherever a read delivers no value.
  index_ = 1;
  SettingsReadWriteIndexed(device_, kSettingsRead, &index_, sizeof index_, u"GlobalReverb", endpointKey_);
  roomSize_ = 1;
  enable_ = 0;
  newForm_ = 0;
  SettingsReadWriteIndexed(device_, kSettingsRead, &roomSize_, sizeof roomSize_, u"RoomSize", endpointKey_);
  SettingsReadWriteIndexed(device_, kSettingsRead, &enable_, sizeof enable_, u"ReverbEnable", endpointKey_);
  // Stored values select a table row; any that does not exist is replaced.
  if (index_ < 0 || index_ >= kGlobalReverbOffIndex) index_ = 1;
  if (!ValidRoomSize(roomSize_)) roomSize_ = 1;
  Apply();
  SettingsReadWriteIndexed(device_, kSettingsRead, level_, sizeof level_, u"ReverbLevel", endpointKey_);
  if (reverb_) reverb_->SetReverbLevel(level_[0], level_[1]);
  SettingsReadWriteIndexed(device_, kSettingsRead, &newForm_, sizeof newForm_, u"GlobalReverbNewMode", endpointKey_);
}

void CGlobalReverbValues::Apply() {
  if (!reverb_) return;
  LONG row = index_;
  ULONG flags = kApplyRecord;
  // Off is pushed as row 0 with flags 0. index_ keeps the chosen row, so switching on again can
  // return to it.
  if (row >= kGlobalReverbOffIndex || !enable_) {
    enable_ = 0;
    row = 0;
    flags = 0;
  }
  reverb_->SetEnvironment(&EnvironmentRecord(roomSize_, row), flags);
}

NTSTATUS CGlobalReverbValues::Property(ULONG verb, LONG* flags, LONG* roomSize) {
  const LONG word = *flags;
  const bool on = (word & kGlobalReverbOn) != 0;
  const bool off = (word & kGlobalReverbOff) != 0;
  if (on && off) return STATUS_INVALID_PARAMETER;
  if (verb == kVerbGet) {
    // Row 5 reads as 0x105 when on and 0x205 when off in the new form, but as 5 or 28 in the old
    // one.
    if (newForm_) {
      *flags = index_ + (enable_ ? kGlobalReverbOn : kGlobalReverbOff);
    } else {
      *flags = enable_ ? index_ : kGlobalReverbOffIndex;
    }
    *roomSize = roomSize_;
    return STATUS_SUCCESS;
  }
  if (verb != kVerbSet) return STATUS_INVALID_PARAMETER;

  const LONG size = *roomSize;
  newForm_ = 0;
  // This bit wins over the on and off bits: 0x505 changes the form only and leaves row, size and
  // switch alone.
  if (word & kGlobalReverbNewForm) {
    newForm_ = 1;
  } else if (on || off) {
    // Refused before anything is saved: rows and room sizes the tables do not have.
    const LONG row = word & 0xFF;
    if (row >= kGlobalReverbOffIndex || !ValidRoomSize(size)) return STATUS_INVALID_PARAMETER;
    index_ = row;
    roomSize_ = size;
    newForm_ = 1;
    enable_ = on ? 1 : 0;
    Save(u"GlobalReverb", &index_, sizeof index_);
    Save(u"ReverbEnable", &enable_, sizeof enable_);
    Save(u"RoomSize", &roomSize_, sizeof roomSize_);
    Apply();
  } else {
    if (word < 0 || word > kGlobalReverbOffIndex || !ValidRoomSize(size)) return STATUS_INVALID_PARAMETER;
    // An unchanged row and size are not written again, but 0 is let through because it can also
    // mean switching on.
    if (word != index_ || size != roomSize_ || word == 0) {
      // Word 0 while reverb is off switches it on with the kept row: if index_ is 5, row 5
      // resumes. While reverb is on, 0 selects row 0 itself. Word 28 leaves index_ alone and
      // clears the switch.
      if (word != kGlobalReverbOffIndex && (word != 0 || enable_ || index_ == kGlobalReverbOffIndex)) {
        index_ = word;
        Save(u"GlobalReverb", &index_, sizeof index_);
      }
      enable_ = word == kGlobalReverbOffIndex ? 0 : 1;
      roomSize_ = size;
      Save(u"ReverbEnable", &enable_, sizeof enable_);
      Save(u"RoomSize", &roomSize_, sizeof roomSize_);
      Apply();
    }
  }
  Save(u"GlobalReverbNewMode", &newForm_, sizeof newForm_);
  return STATUS_SUCCESS;
}
