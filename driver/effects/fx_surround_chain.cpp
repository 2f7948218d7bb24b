/*
 * Runs a virtual surround stage and then an optional room filter, and carries the engine's
 * parameters into them. Setters record a choice and pass it to the stage concerned; the surround's
 * filters are loaded later, when UpdateAll reaches its UpdateParams. Process runs the chain or,
 * when it is off, downmixes or passes the input through. Handles forward calls to the
 * implementation they hold, and the free functions at the end create, start and synchronise a
 * chain.
 */
#include "driver/effects/fx_surround_chain.h"

#include "driver/effects/fx_surround_tables.h"
#include "driver/engine/fx_params.h"

// ---- CFxVirtualSurround

LONG CFxVirtualSurround::UpdateParams() {
  LONG result = (changeFlags_ & 1) ? 1 : 0;
  if (changeFlags_ & kFiltersChanged) {
    const FxSurroundGroup& group = kFxSurroundBank[group_];
    // Sets 0, 1 and 3 are used as they are; any other value, such as 7, falls back to 2, which
    // keeps the table index in range.
    const int set = set_ == 0 || set_ == 1 || set_ == 3 ? int(set_) : 2;
    const float* shortFilters[CFxConvolver::kShortFilters] = {
        group.front[set][0], group.front[set][1], group.centre, group.surround[0], group.surround[1]};
    const float* tails[CFxConvolver::kTailFilters] = {group.tail[0], group.tail[1]};
    // Before the convolver has a format the load waits for the next update.
    const bool loaded = convolver_.LoadFilters(shortFilters, kFxShortTaps, tails, kFxTailTaps);
    // A failed load leaves its flag set, so the next update tries again with the group and set
    // chosen by then.
    changeFlags_ = loaded ? 0 : kFiltersChanged;
    return 1;
  }
  changeFlags_ = 0;
  return result;
}

// An index outside the bank is ignored and the current group stays selected.
void CFxVirtualSurround::SelectGroup(LONG group) {
  if (group < 0 || group >= kFxBankGroups) return;
  group_ = group;
  changeFlags_ |= kFiltersChanged;
}

// Stored unchecked, because UpdateParams maps unknown sets when it loads.
void CFxVirtualSurround::SelectSurroundSet(LONG set) {
  set_ = set;
  changeFlags_ |= kFiltersChanged;
}

CFxVirtualSurroundHandle::CFxVirtualSurroundHandle() : CFxOwningEffectHandle(new CFxVirtualSurround) {}

void CFxVirtualSurroundHandle::SelectSurroundSet(LONG set) {
  if (Surround()) Surround()->SelectSurroundSet(set);
}

void CFxVirtualSurroundHandle::SelectGroup(LONG group) {
  if (Surround()) Surround()->SelectGroup(group);
}

// ---- CFxSurroundChain

CFxSurroundChainHandle* CFxSurroundChain::CreateHandle() { return new CFxSurroundChainHandle; }

CFxSurroundChain::CFxSurroundChain() {
  preset_ = new CFxPresetHandle;
  if (preset_) {
    preset_->SetActive(1);
    preset_->SetGain(0.2f);
    preset_->SetPreset(2);
  } else {
    // A nonzero error state makes Process return 0 frames.
    errorState_ = -1;
  }
  // These calls only mark the surround's filters as changed; an update with the chain switched on
  // loads them.
  surround_.SelectSurroundSet(3);
  surround_.SelectGroup(mode_);
  roomFilter_.SelectTable(3);
}

CFxSurroundChain::~CFxSurroundChain() { delete preset_; }

LONG CFxSurroundChain::SetFormat(const WAVEFORMATEXTENSIBLE* format) {
  CFxEffect::SetFormat(format);
  bool ok = format && surround_.SetFormat(format) == 0;
  if (ok) {
    // The room filter works on the surround's output, so it is given that stage's output format
    // and not the input's.
    outputFormat_ = *surround_.GetOutputFormat();
    ok = roomFilter_.SetFormat(&outputFormat_) == 0 && (!preset_ || preset_->SetFormat(&outputFormat_) == 0);
  }
  if (!ok) {
    formatState_ = -1;
    return -1;
  }
  if (InGroupRange(type_)) {
    // Both calls write the same group, so type_ has the last word, and mode_ remains only if type_
    // is rejected.
    surround_.SelectGroup(mode_);
    surround_.SelectGroup(type_);
  }
  return 0;
}

LONG CFxSurroundChain::UpdateParams() {
  const LONG result = (changeFlags_ & 0x7) ? 1 : 0;
  changeFlags_ = 0;
  return result;
}

ULONG CFxSurroundChain::Process(float* const* input, float* const* output, ULONG frames) {
  // After a failed construction or format, 0 is returned and the output is left unwritten.
  if (errorState_ || formatState_) return 0;
  if (chainOn_) {
    surround_.Process(input, output, frames);
    // Runs in place on what the surround has just written to the output.
    if (roomStageOn_) roomFilter_.Process(output, output, frames);
  } else if (inputFormat_.Format.nChannels == 6) {
    DownmixSixToStereo(input, output, frames);
  } else {
    PassThrough(input, output, frames);
  }
  return frames;
}

// Stages that are switched off are skipped, so filter changes marked in the surround wait until
// the chain is on again. The result is a sum in which nonzero means that something changed.
LONG CFxSurroundChain::UpdateAll() {
  LONG result = UpdateParams();
  if (chainOn_) {
    result += surround_.UpdateAll();
    if (roomStageOn_) result += roomFilter_.UpdateAll();
  }
  if (preset_) result += preset_->UpdateAll();
  return result;
}

void CFxSurroundChain::SetEnabledA(LONG on) {
  roomStageOn_ = on;
  changeFlags_ = 2;
}

void CFxSurroundChain::SetEnabledB(LONG on) {
  chainOn_ = on;
  changeFlags_ = 2;
}

void CFxSurroundChain::SetMode(LONG mode) {
  mode_ = mode;
  if (InGroupRange(type_)) surround_.SelectGroup(mode);
}

// Mode and type select the same group in the surround, so the latest accepted call decides.
void CFxSurroundChain::SetType(LONG type) {
  type_ = type;
  if (InGroupRange(type)) surround_.SelectGroup(type);
}

void CFxSurroundChain::SetSurroundParam(LONG param) {
  surroundParam_ = param;
  surround_.SelectSurroundSet(param);
}

void CFxSurroundChain::SetFirPreset(LONG preset) {
  firPreset_ = preset;
  if (InGroupRange(mode_)) roomFilter_.SelectTable(preset);
}

// ---- CFxSurroundChainHandle

CFxSurroundChainHandle::CFxSurroundChainHandle() : CFxOwningEffectHandle(new CFxSurroundChain) {}

void CFxSurroundChainHandle::SetEnabledA(LONG on) {
  if (Chain()) Chain()->SetEnabledA(on);
}
void CFxSurroundChainHandle::SetEnabledB(LONG on) {
  if (Chain()) Chain()->SetEnabledB(on);
}
void CFxSurroundChainHandle::SetMode(LONG mode) {
  if (Chain()) Chain()->SetMode(mode);
}
void CFxSurroundChainHandle::SetType(LONG type) {
  if (Chain()) Chain()->SetType(type);
}
void CFxSurroundChainHandle::SetSurroundParam(LONG param) {
  if (Chain()) Chain()->SetSurroundParam(param);
}
void CFxSurroundChainHandle::SetFirPreset(LONG preset) {
  if (Chain()) Chain()->SetFirPreset(preset);
}

// ---- engine side

CFxSurroundChain* FxSurroundChainOf(CFxEffectHandle* handle) {
  // Yields null for a null handle and for a handle whose effect is of another class.
  return handle ? dynamic_cast<CFxSurroundChain*>(handle->Implementation()) : nullptr;
}

CFxEffectHandle* FxMakeSurroundChain() {
  CFxSurroundChainHandle* made = CFxSurroundChain::CreateHandle();
  // A handle without a chain inside counts as failure and is deleted, so callers get either a
  // working pair or null.
  if (made && made->Chain()) return made;
  delete made;
  return nullptr;
}

// The handle must not be null, since its format is set even when it holds another kind of effect.
// Selector 0 turns the room stage on and uses the mode; selector 1 turns it off and uses the type.
void FxSwitchOnSurroundChain(CFxEffectHandle* handle, const CFxParams& params, ULONG rate) {
  CFxSurroundChain* chain = FxSurroundChainOf(handle);
  if (chain) {
    chain->SetEnabledB(1);
    chain->SetEnabledA(params.surroundSelector == 0 ? 1 : 0);
  }
  const WAVEFORMATEXTENSIBLE format = FxSurroundChainFormat(rate);
  handle->SetFormat(&format);
  // Comes after SetFormat, which selects a group from the chain's stored mode and type and would
  // otherwise replace this choice.
  if (chain && params.surroundSelector == 1) {
    chain->SetType(params.surroundType);
  } else if (chain) {
    chain->SetMode(params.surroundMode);
  }
}

// Passes on only values that differ, because selecting a group or set marks the filters for
// reloading even when the value is the same. Handles that hold no surround chain are left alone.
void FxSyncSurroundChain(CFxEffectHandle* handle, const CFxParams& params) {
  CFxSurroundChain* chain = FxSurroundChainOf(handle);
  if (!chain) return;
  if (params.surroundSelector == 0) {
    if (!chain->GetEnabled()) chain->SetEnabledA(1);
    if (chain->GetMode() != params.surroundMode) chain->SetMode(params.surroundMode);
    if (chain->GetFirPreset() != params.firPreset) chain->SetFirPreset(params.firPreset);
    if (chain->GetSurroundParam() != params.surroundParam) chain->SetSurroundParam(params.surroundParam);
  } else {
    if (chain->GetEnabled()) chain->SetEnabledA(0);
    if (chain->GetType() != params.surroundType) chain->SetType(params.surroundType);
  }
}
