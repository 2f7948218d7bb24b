// Setting objects of the output effects: equaliser, 3D virtual speaker, bass management, smart volume,
// headphone virtualiser, the two matrix decoders and game audio.

#include <cmath>
#include <cstring>

#include "driver/core/effect_setting_kinds.h"
#include "driver/engine/fx_interfaces.h"
#include "platform/kernel/pool.h"

namespace {

// Keeps the settings of eight output effects and carries them between callers, the engine and the
// stored values. Each class follows one pattern: Load reads stored values over built-in defaults
// and sends them to the engine, Set checks a request, passes it on and saves it, and Get answers
// mostly from the kept copy. The equaliser, virtual speaker and bass settings address many fields
// through one small request, so a Get there needs a preceding Set with a negative first word that
// announces the field. The others exchange their whole record at once. MakeOutputEffectSetting
// maps a setting id to its class.
constexpr ULONG kQarnTag = sim::PoolTagFromString("Qarn");

// Request buffers are raw bytes, so the float is copied out rather than read through a cast
// pointer, which would break alignment and aliasing rules. The caller must already have checked
// that offset + 4 fits the buffer.
FLOAT FloatAt(const void* value, ULONG offset) {
  FLOAT word;
  std::memcpy(&word, static_cast<const BYTE*>(value) + offset, sizeof word);
  return word;
}
void PutWord(void* value, ULONG offset, LONG word) {
  std::memcpy(static_cast<BYTE*>(value) + offset, &word, sizeof word);
}
void PutFloat(void* value, ULONG offset, FLOAT word) {
  std::memcpy(static_cast<BYTE*>(value) + offset, &word, sizeof word);
}
// Reads the first byte of a word, which is how the switches in these requests are carried; the
// other three bytes are ignored.
BYTE ByteAt(const void* value, ULONG offset) { return static_cast<const BYTE*>(value)[offset]; }

// ---- equaliser

class CEqSetting final : public CEffectSetting {
 public:
  static constexpr ULONG kTag = kQarnTag;
  static constexpr ULONG kRequestSize = 8;
  // Lies just past the bands 0 to 9, so the switch and the bands share one selector field. More
  // bands would collide with it.
  static constexpr LONG kSwitchSelector = 10;
  explicit CEqSetting(const EffectSettingContext& context) : CEffectSetting(context, IID_IFxEqualizer) {}

  NTSTATUS Set(PVOID value, ULONG size) override {
    if (!value || size < kRequestSize) return STATUS_UNSUCCESSFUL;
    const LONG selector = WordAt(value, 0);
    // Announces the field for the next Get and touches neither the engine nor the stored values.
    if (selector < 0) {
      pending_.Announce(value);
      return STATUS_SUCCESS;
    }
    if (selector == kSwitchSelector) {
      const BYTE enable = ByteAt(value, 4);
      const HRESULT hr = Effect<IFxEqualizer>()->Enable(enable);
      // The kept switch changes only after the engine accepts it, so Get and the stored value
      // never show a refused one.
      if (SUCCEEDED(hr)) {
        enable_ = enable;
        Save(u"EqEnable", &enable_, sizeof enable_);
      }
      return StatusFromEngine(hr);
    }
    if (selector >= kBands) return STATUS_INVALID_PARAMETER;  // the gain table has ten bands
    const LONG gain = WordAt(value, 4);
    const HRESULT hr = Effect<IFxEqualizer>()->SetBandGain(ULONG(selector), gain);
    if (SUCCEEDED(hr)) {
      // A request carries no channel, so one gain goes to all eight rows. Selector 3 with gain 5
      // writes 5 into column 3 of each row.
      for (auto& channel : gains_) channel[selector] = gain;
      // The table is saved whole, 8 x 10 words or 320 bytes, even when one band changed.
      Save(u"EqGain", gains_, sizeof gains_);
    }
    return StatusFromEngine(hr);
  }

  NTSTATUS Get(PVOID value, ULONG size) override {
    // Take runs only once the buffer is known to be large enough, and a Get without an
    // announcement fails. The selector is read after it, from the buffer as Take left it.
    if (!value || size < kRequestSize || !pending_.Take(value)) return STATUS_UNSUCCESSFUL;
    const LONG selector = WordAt(value, 0);
    if (selector == kSwitchSelector) {
      static_cast<BYTE*>(value)[4] = enable_;
      return STATUS_SUCCESS;
    }
    if (selector < 0 || selector >= kBands) return STATUS_UNSUCCESSFUL;
    // Row 0 stands for all channels, since Set writes the same gain to each row.
    PutWord(value, 4, gains_[0][selector]);
    return STATUS_SUCCESS;
  }

 private:
  static constexpr LONG kBands = 10;
  NTSTATUS Load() override {
    auto* eq = Effect<IFxEqualizer>();
    Read(u"EqEnable", &enable_, sizeof enable_);
    eq->Enable(enable_);
    Read(u"EqGain", gains_, sizeof gains_);
    for (ULONG c = 0; c < 8; ++c) {
      // Goes channel by channel, unlike Set, so a stored table whose rows differ reaches the
      // engine as stored.
      for (ULONG b = 0; b < ULONG(kBands); ++b) eq->SetChannelBandGain(c, b, gains_[c][b]);
    }
    return STATUS_SUCCESS;
  }

  BYTE enable_ = 0;
  // First index is the channel, second the band. The layout is also the stored format, so changing
  // either size changes what Load can read back.
  LONG gains_[8][kBands] = {};
  PendingRead<kRequestSize> pending_;
};

// ---- 3D virtual speaker

struct SpeakerRecord {
  FLOAT x, y, z;
  BYTE enable;
  // Spells out the padding, so the bytes that are saved have a defined value of zero.
  BYTE zero[3];
};
// Three floats, the switch byte and three zero bytes make 12 + 1 + 3 = 16. The array is stored as
// raw bytes, so the size must not drift.
static_assert(sizeof(SpeakerRecord) == 16);

// Starting positions by speaker index, with only speakers 0 and 1 marked enabled. The constructor
// copies them in before Load reads a stored table over them.
constexpr SpeakerRecord kDefaultSpeakers[8] = {
    {-0.5077524f, 0.5f, 0.5077524f, 1, {}},  {0.5077524f, 0.5f, 0.5077524f, 1, {}}, {0.0f, 0.5f, 0.7180703f, 0, {}},
    {0.18585028f, 0.5f, 0.6936027f, 0, {}},  {-0.7180703f, 0.5f, -0.00001f, 0, {}}, {0.7180703f, 0.5f, 0.0f, 0, {}},
    {-0.5077524f, 0.5f, -0.5077524f, 0, {}}, {0.5077524f, 0.5f, -0.5077524f, 0, {}}};

// Refuses NaN and infinities, which would otherwise be stored and would spoil each later
// subtraction of the head position.
bool AllFinite(FLOAT a, FLOAT b, FLOAT c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

class CVirtualSpeakerSetting final : public CEffectSetting {
 public:
  static constexpr ULONG kTag = kQarnTag;
  // Speaker at 0, kind at 4 and up to three floats from offset 8 make 20 bytes. Each kind must
  // send the full size, even a switch that uses one byte.
  static constexpr ULONG kRequestSize = 20;
  explicit CVirtualSpeakerSetting(const EffectSettingContext& context)
      : CEffectSetting(context, IID_IFxVirtualSpeaker) {
    std::memcpy(speakers_, kDefaultSpeakers, sizeof speakers_);
  }

  NTSTATUS Set(PVOID value, ULONG size) override {
    if (!value || size < kRequestSize) return STATUS_UNSUCCESSFUL;
    auto* vs = Effect<IFxVirtualSpeaker>();
    const LONG speaker = WordAt(value, 0);
    const LONG kind = WordAt(value, 4);
    if (speaker < 0) {
      pending_.Announce(value);
      return STATUS_SUCCESS;
    }
    // Read before the kind is known; for the switch kinds these floats are just unused bit
    // patterns.
    const FLOAT x = FloatAt(value, 8), y = FloatAt(value, 12), z = FloatAt(value, 16);
    if (speaker == kGlobal) {
      if (kind == kKindSwitch) {
        const HRESULT hr = vs->Enable(ByteAt(value, 8));
        if (FAILED(hr)) return StatusFromEngine(hr);
        enable_ = ByteAt(value, 8);
        // The switch is one byte in the request but is stored as a full ULONG, the width Load
        // reads.
        const ULONG stored = enable_;
        Save(u"EnableVexo3D", &stored, sizeof stored);
        return StatusFromEngine(hr);
      }
      if (kind == kKindDistance) {
        // The engine judges the distance first; a refused one is neither kept nor saved.
        const HRESULT hr = vs->SetDistance0dB(x);
        if (FAILED(hr)) return StatusFromEngine(hr);
        distance0dB_ = x;
        Save(u"VexoDist0dB", &distance0dB_, sizeof distance0dB_);
        return STATUS_SUCCESS;
      }
      return STATUS_UNSUCCESSFUL;
    }
    if (speaker < 8 && kind == kKindPosition) {
      // The position is stored whatever the engine answers, so a value it cannot take is refused here.
      if (!AllFinite(x, y, z)) return STATUS_INVALID_PARAMETER;
      // The engine gets the position relative to the head, while the record keeps the absolute
      // one. With x = 0.5 and a head at 0.1 the engine gets 0.4 and 0.5 is stored, so a later head
      // move can be worked out afresh.
      vs->SetSpeakerPosition(ULONG(speaker), x - head_[0], y - head_[1], z - head_[2]);
      speakers_[speaker].x = x;
      speakers_[speaker].y = y;
      speakers_[speaker].z = z;
      return Save(u"VSpeakerPos", speakers_, sizeof speakers_);
    }
    if (speaker < 8 && kind == kKindSpeakerSwitch) {
      // Here, unlike for positions, the engine's answer decides whether the record changes.
      const HRESULT hr = vs->SetSpeakerSwitch(ULONG(speaker), ByteAt(value, 8));
      if (SUCCEEDED(hr)) speakers_[speaker].enable = ByteAt(value, 8);
      return StatusFromEngine(hr);
    }
    if (speaker == kHead && kind == kKindPosition) {
      if (!AllFinite(x, y, z)) return STATUS_INVALID_PARAMETER;
      head_[0] = x;
      head_[1] = y;
      head_[2] = z;
      // Moving the head changes the relative position of each speaker, so all eight are sent
      // again. head_ has to be updated first because PushPosition subtracts it.
      PushPositions();
      return Save(u"HeadPos", head_, sizeof head_);
    }
    return STATUS_UNSUCCESSFUL;
  }

  NTSTATUS Get(PVOID value, ULONG size) override {
    if (!value || size < kRequestSize || !pending_.Take(value)) return STATUS_UNSUCCESSFUL;
    const LONG speaker = WordAt(value, 0);
    const LONG kind = WordAt(value, 4);
    if (speaker == kGlobal) {
      if (kind == kKindSwitch) {
        static_cast<BYTE*>(value)[8] = enable_;
      } else if (kind == kKindDistance) {
        PutFloat(value, 8, distance0dB_);
      } else if (kind == kKindCount) {
        // Reports the number of speakers, which is fixed at eight.
        PutWord(value, 8, 8);
      } else {
        return STATUS_UNSUCCESSFUL;
      }
      return STATUS_SUCCESS;
    }
    if (speaker == kHead && kind == kKindPosition) {
      // Copies x, y and z only; the fourth float of head_ would run past the 20-byte request.
      std::memcpy(static_cast<BYTE*>(value) + 8, head_, 3 * sizeof(FLOAT));
      return STATUS_SUCCESS;
    }
    // Speakers 8 and 9 have been dealt with above in their valid kinds; what remains has to index
    // the table of eight.
    if (speaker < 0 || speaker >= 8) return STATUS_UNSUCCESSFUL;
    const SpeakerRecord& record = speakers_[speaker];
    if (kind == kKindPosition) {
      PutFloat(value, 8, record.x);
      PutFloat(value, 12, record.y);
      PutFloat(value, 16, record.z);
      return STATUS_SUCCESS;
    }
    if (kind == kKindSpeakerSwitch) {
      static_cast<BYTE*>(value)[8] = record.enable;
      return STATUS_SUCCESS;
    }
    if (kind == kKindGain) {
      // The gain is not kept here but asked from the engine each time. It starts at 0 so that a
      // defined value is written even if the call fails without setting it.
      LONG gain = 0;
      const HRESULT hr = Effect<IFxVirtualSpeaker>()->GetSpeakerGain(ULONG(speaker), &gain);
      PutWord(value, 8, gain);
      return StatusFromEngine(hr);
    }
    return STATUS_UNSUCCESSFUL;
  }

 private:
  // Pseudo speakers that follow the real ones, 0 to 7: one for settings of the whole effect, one
  // for the listener's head.
  static constexpr LONG kGlobal = 8, kHead = 9;
  static constexpr LONG kKindPosition = 0, kKindSpeakerSwitch = 1, kKindGain = 2, kKindSwitch = 3, kKindDistance = 4,
                        kKindCount = 5;

  NTSTATUS Load() override {
    auto* vs = Effect<IFxVirtualSpeaker>();
    Read(u"VSpeakerPos", speakers_, sizeof speakers_);
    // The head has to be read before any PushPosition below, which subtracts it from each stored
    // position.
    Read(u"HeadPos", head_, sizeof head_);
    ULONG stored = 0;
    Read(u"EnableVexo3D", &stored, sizeof stored);
    // Only the low byte of the stored word counts: 0x101 becomes 1 and 0x100 becomes 0.
    enable_ = BYTE(stored & 0xFF);
    Read(u"VexoDist0dB", &distance0dB_, sizeof distance0dB_);
    vs->SetDistance0dB(distance0dB_);
    for (ULONG i : {0u, 1u, 4u, 5u, 2u, 3u, 6u, 7u}) {
      PushPosition(i);
      vs->SetSpeakerSwitch(i, i < 2 ? 1 : 0);
    }
    // The effect is switched on or off last, after the distance, positions and speaker switches
    // have been sent.
    vs->Enable(enable_);
    return STATUS_SUCCESS;
  }
  // Sends one kept position to the engine as an offset from the head. Nothing is checked, so i
  // must be below 8.
  void PushPosition(ULONG i) {
    const SpeakerRecord& r = speakers_[i];
    Effect<IFxVirtualSpeaker>()->SetSpeakerPosition(i, r.x - head_[0], r.y - head_[1], r.z - head_[2]);
  }
  void PushPositions() {
    for (ULONG i = 0; i < 8; ++i) PushPosition(i);
  }

  BYTE enable_ = 0;
  SpeakerRecord speakers_[8];
  // The first three floats are x, y and z. The fourth takes part in no calculation but belongs to
  // the 16 bytes that are saved and read.
  FLOAT head_[4] = {};
  FLOAT distance0dB_ = 0.42857143f;
  PendingRead<kRequestSize> pending_;
};

// ---- bass management

class CBassManagementSetting final : public CEffectSetting {
 public:
  static constexpr ULONG kTag = kQarnTag;
  // Speaker at 0, kind at 4 and three words of data. The global sizes request uses all three, the
  // others just the word at offset 8.
  static constexpr ULONG kRequestSize = 20;
  explicit CBassManagementSetting(const EffectSettingContext& context)
      : CEffectSetting(context, IID_IFxBassManagement) {}

  NTSTATUS Set(PVOID value, ULONG size) override {
    if (!value || size < kRequestSize) return STATUS_UNSUCCESSFUL;
    auto* bass = Effect<IFxBassManagement>();
    const LONG speaker = WordAt(value, 0);
    const LONG kind = WordAt(value, 4);
    // Its meaning depends on the kind: management value, size flag, compensation or delay.
    const LONG first = WordAt(value, 8);
    if (speaker < 0) {
      pending_.Announce(value);
      return STATUS_SUCCESS;
    }
    if (kind == kKindSizes) {
      if (speaker == kGlobal) {
        // Each field is kept when the engine takes it; the answer is the first refusal.
        const LONG corner = WordAt(value, 12);
        const FLOAT gain = FloatAt(value, 16);
        HRESULT firstRefusal = S_OK;
        // Remembers the first failure and reports whether this call succeeded, so that later
        // fields are still tried. If the corner frequency and the gain are both refused, the
        // gain's code is dropped and the caller sees the corner frequency's.
        const auto note = [&firstRefusal](HRESULT hr) {
          if (FAILED(hr) && SUCCEEDED(firstRefusal)) firstRefusal = hr;
          return SUCCEEDED(hr);
        };
        if (note(bass->SetBassManagement(ULONG(first), kMode))) {
          bassManagement_ = first;
          Save(u"BassManagement", &bassManagement_, sizeof bassManagement_);
        }
        if (note(bass->SetBassCornerFrequency(ULONG(corner)))) {
          cornerFrequency_ = corner;
          Save(u"BassCornerFrequency", &cornerFrequency_, sizeof cornerFrequency_);
        }
        if (note(bass->SetBassGain(gain))) {
          bassGain_ = gain;
          Save(u"BassGain", &bassGain_, sizeof bassGain_);
        }
        if (FAILED(firstRefusal)) return StatusFromEngine(firstRefusal);
        return STATUS_SUCCESS;
      }
      // Speaker 3 has no size of its own. The upper bound also keeps the index inside
      // kEngineBuffer and the shift inside the mask.
      if (speaker >= 8 || speaker == kLowFrequency) return STATUS_INVALID_PARAMETER;
      // Callers count speakers in interleaved order, the engine in its buffer order: speaker 2
      // goes to buffer 4 and speaker 4 to buffer 2. The mask below stays in the callers' order.
      const HRESULT hr = bass->SetSpeakerSize(kEngineBuffer[speaker], first);
      if (FAILED(hr)) return StatusFromEngine(hr);
      // Any nonzero size sets the speaker's bit. For speaker 5 that is 1 << 5 = 32, and a size of
      // 0 clears just that bit.
      if (first) {
        sizeMask_ |= 1u << speaker;
      } else {
        sizeMask_ &= ~(1u << speaker);
      }
      Save(u"SpeakerSize", &sizeMask_, sizeof sizeMask_);
      return STATUS_SUCCESS;
    }
    if (kind == kKindDelays) {
      if (speaker == kGlobal) {
        const HRESULT hr = bass->SetSpeakerCompensation(ULONG(first));
        if (FAILED(hr)) return StatusFromEngine(hr);
        compensation_ = first;
        Save(u"SpeakerCompensation", &compensation_, sizeof compensation_);
        return STATUS_SUCCESS;
      }
      // Speakers 0, 1 and 3 have no delay and are refused, as is any number above 8.
      LONG* delay = DelayOf(speaker);
      if (!delay) return STATUS_INVALID_PARAMETER;
      *delay = first;
      // The engine takes the three delays in one call, so the two that did not change go along
      // with the new one.
      const HRESULT hr = bass->SetDelays(centreDelay_, firstPairDelay_, secondPairDelay_);
      if (SUCCEEDED(hr)) {
        Save(u"CenterDelay", &centreDelay_, sizeof centreDelay_);
        Save(u"LsRsDelay", &firstPairDelay_, sizeof firstPairDelay_);
        Save(u"LbRbDelay", &secondPairDelay_, sizeof secondPairDelay_);
      }
      return StatusFromEngine(hr);
    }
    return STATUS_INVALID_PARAMETER;
  }

  NTSTATUS Get(PVOID value, ULONG size) override {
    if (!value || size < kRequestSize || !pending_.Take(value)) return STATUS_UNSUCCESSFUL;
    const LONG speaker = WordAt(value, 0);
    const LONG kind = WordAt(value, 4);
    if (kind == kKindSizes) {
      if (speaker == kGlobal) {
        PutWord(value, 8, bassManagement_);
        PutWord(value, 12, cornerFrequency_);
        PutFloat(value, 16, bassGain_);
        return STATUS_SUCCESS;
      }
      if (speaker < 0 || speaker >= 8 || speaker == kLowFrequency) return STATUS_INVALID_PARAMETER;
      // Picks the speaker's bit as 0 or 1. A mask of 0x21 gives 1 for speakers 0 and 5 and 0 for
      // the rest.
      PutWord(value, 8, (sizeMask_ >> speaker) & 1);
      return STATUS_SUCCESS;
    }
    if (kind == kKindDelays) {
      // The global entry reads the compensation; other speakers go through DelayOf, whose null
      // means there is nothing to report.
      const LONG* delay = speaker == kGlobal ? &compensation_ : DelayOf(speaker);
      if (!delay) return STATUS_INVALID_PARAMETER;
      PutWord(value, 8, *delay);
      return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
  }

 private:
  static constexpr LONG kGlobal = 8, kLowFrequency = 3;
  static constexpr LONG kKindSizes = 0, kKindDelays = 1;
  static constexpr ULONG kMode = 2;
  // Speaker in interleaved order to the engine's buffer; the low-frequency speaker has no size.
  static constexpr ULONG kEngineBuffer[8] = {0, 1, 4, 0, 2, 3, 6, 7};

  // Maps a speaker to the delay field it uses. Speakers 4 and 5 share one field and 6 and 7
  // another, so setting either of a pair changes both. Set and Get both rely on null for speakers
  // without a delay.
  LONG* DelayOf(LONG speaker) {
    if (speaker == 2) return &centreDelay_;
    if (speaker == 4 || speaker == 5) return &firstPairDelay_;
    if (speaker == 6 || speaker == 7) return &secondPairDelay_;
    return nullptr;
  }

  NTSTATUS Load() override {
    auto* bass = Effect<IFxBassManagement>();
    Read(u"BassManagement", &bassManagement_, sizeof bassManagement_);
    bass->SetBassManagement(ULONG(bassManagement_), kMode);
    Read(u"BassCornerFrequency", &cornerFrequency_, sizeof cornerFrequency_);
    bass->SetBassCornerFrequency(ULONG(cornerFrequency_));
    Read(u"BassGain", &bassGain_, sizeof bassGain_);
    bass->SetBassGain(bassGain_);
    Read(u"SpeakerSize", &sizeMask_, sizeof sizeMask_);
    // Speaker 3 is left out because its kEngineBuffer entry is only a filler 0; sending it would
    // overwrite the size of speaker 0.
    for (LONG speaker : {0, 1, 4, 2, 5, 6, 7}) {
      bass->SetSpeakerSize(kEngineBuffer[speaker], LONG((sizeMask_ >> speaker) & 1));
    }
    Read(u"SpeakerCompensation", &compensation_, sizeof compensation_);
    bass->SetSpeakerCompensation(ULONG(compensation_));
    Read(u"CenterDelay", &centreDelay_, sizeof centreDelay_);
    Read(u"LsRsDelay", &firstPairDelay_, sizeof firstPairDelay_);
    Read(u"LbRbDelay", &secondPairDelay_, sizeof secondPairDelay_);
    // Waits until all three delays are read, since they travel in a single call.
    bass->SetDelays(centreDelay_, firstPairDelay_, secondPairDelay_);
    return STATUS_SUCCESS;
  }

  PendingRead<kRequestSize> pending_;
  LONG bassManagement_ = 0;
  LONG cornerFrequency_ = 100;
  FLOAT bassGain_ = 0.0f;
  // One bit per speaker in interleaved order, set when the size is nonzero; bit 3 is not used by
  // Set or Get.
  ULONG sizeMask_ = 0;
  LONG compensation_ = 0;
  LONG centreDelay_ = 5;
  LONG firstPairDelay_ = 15;
  LONG secondPairDelay_ = 15;
};

// ---- smart volume

class CSmartVolumeSetting final : public CEffectSetting {
 public:
  static constexpr ULONG kTag = kQarnTag;
  explicit CSmartVolumeSetting(const EffectSettingContext& context) : CEffectSetting(context, IID_IFxSmartVolume) {}

  NTSTATUS Set(PVOID value, ULONG size) override {
    if (!value || size < sizeof mode_) return STATUS_UNSUCCESSFUL;
    const ULONG mode = ULONG(WordAt(value, 0));
    // Repeating the current mode costs neither an engine call nor a save and succeeds at once.
    if (mode == mode_) return STATUS_SUCCESS;
    const HRESULT hr = Effect<IFxSmartVolume>()->SetMode(mode);
    // A refused mode leaves mode_ as it was, so the same request sent again reaches the engine
    // again rather than stopping at the comparison above.
    if (SUCCEEDED(hr)) {
      mode_ = mode;
      Save(u"SmartVolumeParams", &mode_, sizeof mode_);
    }
    return StatusFromEngine(hr);
  }
  NTSTATUS Get(PVOID value, ULONG size) override {
    if (!value || size < sizeof mode_) return STATUS_UNSUCCESSFUL;
    PutWord(value, 0, LONG(mode_));
    return STATUS_SUCCESS;
  }

 private:
  NTSTATUS Load() override {
    // mode_ keeps whatever was read, and Load succeeds whatever the engine answers, so a stored
    // mode cannot stop the setting from being created.
    Read(u"SmartVolumeParams", &mode_, sizeof mode_);
    Effect<IFxSmartVolume>()->SetMode(mode_);
    return STATUS_SUCCESS;
  }
  ULONG mode_ = 0;
};

// ---- headphone virtualiser

class CDolbyHeadphoneSetting final : public CEffectSetting {
 public:
  static constexpr ULONG kTag = kQarnTag;
  static constexpr ULONG kRequestSize = 8;
  explicit CDolbyHeadphoneSetting(const EffectSettingContext& context)
      : CEffectSetting(context, IID_IFxDolbyHeadphone) {}

  NTSTATUS Set(PVOID value, ULONG size) override {
    if (!value || size < kRequestSize) return STATUS_UNSUCCESSFUL;
    auto* headphone = Effect<IFxDolbyHeadphone>();
    const ULONG enable = ULONG(WordAt(value, 0));
    const ULONG room = ULONG(WordAt(value, 4));
    // The engine's switch comes first; if it refuses, neither the room nor the kept copy is
    // touched.
    HRESULT hr = headphone->Enable(enable);
    if (FAILED(hr)) return StatusFromEngine(hr);
    copy_[0] = BYTE(enable & 0xFF);
    if (enable == 1) {
      if (room == ULONG(WordAt(copy_, 4))) return STATUS_SUCCESS;
      hr = headphone->SetRoom(room);
      if (FAILED(hr)) return StatusFromEngine(hr);
    }
    std::memcpy(copy_, value, kRequestSize);
    Save(u"DolbyHeadphoneParam", copy_, sizeof copy_);
    return StatusFromEngine(hr);
  }
  // Hands back the kept eight bytes, enable word first and room second, without asking the engine.
  NTSTATUS Get(PVOID value, ULONG size) override {
    if (!value || size < kRequestSize) return STATUS_UNSUCCESSFUL;
    std::memcpy(value, copy_, sizeof copy_);
    return STATUS_SUCCESS;
  }

 private:
  NTSTATUS Load() override {
    ULONG enable = 0;
    ULONG room = 1;
    Read(u"DHEnable", &enable, sizeof enable);
    Read(u"DHRoom", &room, sizeof room);
    // Only the low byte of the stored enable word counts; the newer pair below is cut the same
    // way.
    enable &= 0xFF;
    // What a SET saves comes back over the older pair, so the setting survives a restart.
    BYTE saved[kRequestSize];
    // All bytes 0xFF make the first word -1, which then marks that no enable word was read. The
    // pair is taken only if the read succeeds and that word has changed.
    std::memset(saved, 0xFF, sizeof saved);
    if (NT_SUCCESS(Read(u"DolbyHeadphoneParam", saved, sizeof saved)) && WordAt(saved, 0) != -1) {
      std::memcpy(copy_, saved, sizeof copy_);
      enable = ULONG(WordAt(saved, 0)) & 0xFF;
      room = ULONG(WordAt(saved, 4));
    }
    Effect<IFxDolbyHeadphone>()->Enable(enable);
    Effect<IFxDolbyHeadphone>()->SetRoom(room);
    return STATUS_SUCCESS;
  }
  BYTE copy_[kRequestSize] = {};
};

// ---- matrix decoders: the record goes to the engine whole

struct Pl2xKind {
  using Interface = IFxPl2x;
  using Record = Pl2xParam;
  static constexpr const IID& kIid = IID_IFxPl2x;
  static constexpr PCWSTR kValueName = u"Pl2xParam";
  static constexpr Record kDefaults = {0, 2, 7, 3, 0};
  // Also marks the record's words 2 to 4 in modes 3 and 2; the marks are kept.
  static HRESULT Push(Interface* effect, Record* record) { return effect->SetParams(record); }
};
// Offers the same member names as Pl2xKind, which is all CDecoderSetting needs to work with either
// decoder.
struct NeoKind {
  using Interface = IFxNeo;
  using Record = NeoParam;
  static constexpr const IID& kIid = IID_IFxNeo;
  static constexpr PCWSTR kValueName = u"NeoParam";
  static constexpr Record kDefaults = {0, 1, 0.5f, 7};
  static HRESULT Push(Interface* effect, Record* record) { return effect->SetParams(record); }
};

// One setting for both decoders. Kind supplies the engine interface, the record type with its
// defaults, the stored value's name and the Push call; the template adds checking, keeping and
// saving. Requests are the bare record, with no selector and no announcement.
template <class Kind>
class CDecoderSetting final : public CEffectSetting {
 public:
  static constexpr ULONG kTag = kQarnTag;
  using Record = typename Kind::Record;
  explicit CDecoderSetting(const EffectSettingContext& context) : CEffectSetting(context, Kind::kIid) {}

  NTSTATUS Set(PVOID value, ULONG size) override {
    if (!value || size < sizeof record_) return STATUS_UNSUCCESSFUL;
    Record request;
    // Works on a copy because Push takes a writable record and may change it. Neither the caller's
    // buffer nor record_ is affected if the engine refuses.
    std::memcpy(&request, value, sizeof request);
    const HRESULT hr = Kind::Push(Effect<typename Kind::Interface>(), &request);
    if (SUCCEEDED(hr)) {
      // Keeps the request as it stands after Push, including anything the engine wrote into it,
      // and that is also what is saved and returned by Get.
      record_ = request;
      Save(Kind::kValueName, &record_, sizeof record_);
    }
    return StatusFromEngine(hr);
  }
  NTSTATUS Get(PVOID value, ULONG size) override {
    if (!value || size < sizeof record_) return STATUS_UNSUCCESSFUL;
    std::memcpy(value, &record_, sizeof record_);
    return STATUS_SUCCESS;
  }

 private:
  NTSTATUS Load() override {
    Read(Kind::kValueName, &record_, sizeof record_);
    // Passes record_ itself, so changes the engine makes to the record are kept here as well.
    Kind::Push(Effect<typename Kind::Interface>(), &record_);
    return STATUS_SUCCESS;
  }
  Record record_ = Kind::kDefaults;
};

// ---- game audio

class CZuSetting final : public CEffectSetting {
 public:
  static constexpr ULONG kTag = kQarnTag;
  explicit CZuSetting(const EffectSettingContext& context) : CEffectSetting(context, IID_IFxZu) {}

  NTSTATUS Set(PVOID value, ULONG size) override {
    if (!value || size < sizeof record_) return STATUS_UNSUCCESSFUL;
    ZUParam request;
    std::memcpy(&request, value, sizeof request);
    // The record goes out in six separate calls, so a refusal can come after some fields were
    // already taken.
    const HRESULT hr = Push(request);
    if (FAILED(hr)) {
      Push(record_);  // no half-applied request stays in the engine
      return StatusFromEngine(hr);
    }
    record_ = request;
    Save(u"ZuParam", &record_, sizeof record_);
    return STATUS_SUCCESS;
  }
  NTSTATUS Get(PVOID value, ULONG size) override {
    if (!value || size < sizeof record_) return STATUS_UNSUCCESSFUL;
    std::memcpy(value, &record_, sizeof record_);
    return STATUS_SUCCESS;
  }

 private:
  static constexpr ZUParam kDefaults = {1.0f, 0, 0, 2000, 60, 0};
  // Sends the fields one by one and stops at the first refusal, returning its code. value4 goes
  // before value3. Earlier fields stay applied after a failure, so callers have to push a complete
  // record again, as Set and Load do.
  HRESULT Push(const ZUParam& record) {
    auto* zu = Effect<IFxZu>();
    HRESULT hr = zu->SetScale(record.scale);
    if (SUCCEEDED(hr)) hr = zu->SetValue1(record.value1);
    if (SUCCEEDED(hr)) hr = zu->SetValue2(record.value2);
    if (SUCCEEDED(hr)) hr = zu->SetValue4(record.value4);
    if (SUCCEEDED(hr)) hr = zu->SetValue3(record.value3);
    if (SUCCEEDED(hr)) hr = zu->SetRotation(record.rotation);
    return hr;
  }
  NTSTATUS Load() override {
    Read(u"ZUParam", &record_, sizeof record_);
    HRESULT hr = Push(record_);
    if (FAILED(hr)) {
      // A stored record the engine refuses gives way to the defaults rather than costing the filter.
      record_ = kDefaults;
      // The second attempt decides the result. If the engine refuses the defaults too, Load fails,
      // which the other settings here never do.
      hr = Push(record_);
    }
    return StatusFromEngine(hr);
  }
  ZUParam record_ = kDefaults;
};

}  // namespace

// Creates the setting object for an id. An unknown id is answered with an error and leaves
// *setting unwritten.
NTSTATUS MakeOutputEffectSetting(ULONG id, const EffectSettingContext& context, IEffectSetting** setting) {
  switch (id) {
    case kSettingEqualizer: return MakeEffectSetting<CEqSetting>(context, setting);
    case kSettingVirtualSpeaker: return MakeEffectSetting<CVirtualSpeakerSetting>(context, setting);
    case kSettingBassManagement: return MakeEffectSetting<CBassManagementSetting>(context, setting);
    case kSettingSmartVolume: return MakeEffectSetting<CSmartVolumeSetting>(context, setting);
    case kSettingDolbyHeadphone: return MakeEffectSetting<CDolbyHeadphoneSetting>(context, setting);
    case kSettingPl2x: return MakeEffectSetting<CDecoderSetting<Pl2xKind>>(context, setting);
    case kSettingNeo: return MakeEffectSetting<CDecoderSetting<NeoKind>>(context, setting);
    case kSettingGameAudio: return MakeEffectSetting<CZuSetting>(context, setting);
    default: return STATUS_INVALID_PARAMETER;
  }
}
