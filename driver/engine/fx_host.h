// IFxHost: the wave filter's host object as the engine sees it. The engine asks it for the render sink
// and tells it the speaker mode; the filter's timer runs engine periods through OnTick.
#pragma once

#include "driver/engine/fx_unknown.h"
#include "platform/base/wave_format.h"
#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

class IFxNode;

inline constexpr IID IID_IFxHost = {
    0xF0D71141, 0x33B5, 0x11D3, {0x81, 0x20, 0x00, 0x50, 0x04, 0x60, 0x69, 0xC0}};

// Slots after the three IFxUnknown operations: 3 CreateRenderSink, 4 NotifySpeakerMode, 5 OnTick; the
// further slots are placeholders the engine never calls.
class IFxHost : public IFxUnknown {
 public:
  // Kind 1 makes the render sink for `engineObject` (whose pull interface it binds) and hands back its
  // node interface; `format` holds at least 24 readable bytes.
  virtual NTSTATUS CreateRenderSink(ULONG kind, IFxUnknown* engineObject, IFxNode** sink,
                                    const WAVEFORMATEX* format) = 0;
  virtual NTSTATUS NotifySpeakerMode(ULONG mode) = 0;
  virtual NTSTATUS OnTick() = 0;
  virtual NTSTATUS Reserved6() = 0;
  virtual NTSTATUS Reserved7() = 0;
  virtual NTSTATUS Reserved8() = 0;
  virtual NTSTATUS Reserved9() = 0;
  virtual NTSTATUS Reserved10() = 0;
  virtual NTSTATUS Reserved11() = 0;
  virtual NTSTATUS Reserved12() = 0;
  virtual NTSTATUS Reserved13() = 0;
  virtual NTSTATUS Reserved14() = 0;

 protected:
  ~IFxHost() = default;
};
