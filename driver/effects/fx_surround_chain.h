// The surround effect chain: six channels to a virtual-surround pair through head-related filters and a
// shared tail (the virtual surround), then the room stage's crossfeed; with a preset stage that is
// configured and updated with the chain but not run by it.
#pragma once

#include "driver/effects/fx_convolver.h"
#include "driver/effects/fx_preset_effect.h"
#include "driver/effects/fx_room_filter.h"
#include "driver/engine/fx_effect.h"
#include "driver/engine/fx_render_effects.h"

class CFxParams;
class CFxSurroundChainHandle;

class CFxVirtualSurround : public CFxBlockEffectStage {
 public:
  static constexpr ULONG kFiltersChanged = 0x2;

  CFxVirtualSurround() { changeFlags_ = ~0u; }

  // Loads the filters of the current group and set when they changed.
  LONG UpdateParams() override;

  // Group 0..2; another value keeps the current group, so that the bank is never read out of bounds.
  void SelectGroup(LONG group);
  // Set 0, 1 or 3 as given; any other value selects set 2.
  void SelectSurroundSet(LONG set);

  LONG Group() const { return group_; }
  LONG SurroundSet() const { return set_; }
  CFxConvolver& Convolver() { return convolver_; }

 protected:
  CFxBlockEffect& Engine() override { return convolver_; }

 private:
  CFxConvolver convolver_;
  LONG set_ = 2;
  LONG group_ = 1;
};

class CFxVirtualSurroundHandle : public CFxOwningEffectHandle {
 public:
  CFxVirtualSurroundHandle();
  void SelectSurroundSet(LONG set);
  void SelectGroup(LONG group);
  CFxVirtualSurround* Surround() const { return static_cast<CFxVirtualSurround*>(implementation_); }
};

class CFxSurroundChain : public CFxEffect {
 public:
  // A two-word handle owning a new chain (no chain when that allocation failed); null without memory.
  static CFxSurroundChainHandle* CreateHandle();

  CFxSurroundChain();
  ~CFxSurroundChain() override;

  LONG SetFormat(const WAVEFORMATEXTENSIBLE* format) override;
  LONG UpdateParams() override;
  ULONG Process(float* const* input, float* const* output, ULONG frames) override;
  LONG UpdateAll() override;

  LONG GetEnabled() const { return roomStageOn_; }
  void SetEnabledA(LONG on);  // room stage
  void SetEnabledB(LONG on);  // chain
  LONG GetMode() const { return mode_; }
  void SetMode(LONG mode);
  LONG GetType() const { return type_; }
  void SetType(LONG type);
  LONG GetSurroundParam() const { return surroundParam_; }
  void SetSurroundParam(LONG param);
  LONG GetFirPreset() const { return firPreset_; }
  void SetFirPreset(LONG preset);

  LONG ChainOn() const { return chainOn_; }
  CFxVirtualSurround* Surround() const { return surround_.Surround(); }
  CFxRoomFilter* RoomFilter() const { return roomFilter_.RoomFilter(); }
  CFxPresetEffect* Preset() const { return preset_ ? preset_->Preset() : nullptr; }

 private:
  static bool InGroupRange(LONG value) { return value >= 0 && value <= 2; }

  CFxVirtualSurroundHandle surround_;
  CFxRoomFilterHandle roomFilter_;
  LONG mode_ = 1;
  LONG type_ = 1;
  LONG surroundParam_ = 3;
  LONG firPreset_ = 3;
  LONG roomStageOn_ = 1;
  LONG chainOn_ = 1;
  CFxPresetHandle* preset_ = nullptr;
};

// The chain behind its handle; getters answer as without a chain (0, mode and type 1) when there is none.
class CFxSurroundChainHandle : public CFxOwningEffectHandle {
 public:
  CFxSurroundChainHandle();

  LONG GetEnabled() const { return Chain() ? Chain()->GetEnabled() : 0; }
  void SetEnabledA(LONG on);
  void SetEnabledB(LONG on);
  LONG GetMode() const { return Chain() ? Chain()->GetMode() : 1; }
  void SetMode(LONG mode);
  LONG GetType() const { return Chain() ? Chain()->GetType() : 1; }
  void SetType(LONG type);
  LONG GetSurroundParam() const { return Chain() ? Chain()->GetSurroundParam() : 0; }
  void SetSurroundParam(LONG param);
  LONG GetFirPreset() const { return Chain() ? Chain()->GetFirPreset() : 0; }
  void SetFirPreset(LONG preset);

  CFxSurroundChain* Chain() const { return static_cast<CFxSurroundChain*>(implementation_); }
};

// The surround chain behind an engine handle; null when the handle holds none (or another effect).
CFxSurroundChain* FxSurroundChainOf(CFxEffectHandle* handle);

// The engine's makers: a handle owning a new chain (null when either could not be allocated), and the
// switch-on at a rate for the parameter block's surround selector, type and mode.
CFxEffectHandle* FxMakeSurroundChain();
void FxSwitchOnSurroundChain(CFxEffectHandle* handle, const CFxParams& params, ULONG rate);

// Brings the chain's own settings in step with the parameter block's surround-effect values, calling a
// setter only for a value that differs.
void FxSyncSurroundChain(CFxEffectHandle* chain, const CFxParams& params);
