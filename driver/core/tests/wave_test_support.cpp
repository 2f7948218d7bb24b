/*
 * Boots the driver on a simulated machine and gives tests the means to feed its wave filters and
 * to measure what comes out at a converter's jack. Booting installs a creator that notes each wave
 * miniport under its endpoint number in one function-local static list, and the engine and client
 * helpers work on a filter of that kind. Sound gets in either through an audio client or through a
 * ramp voice linked straight to the main mix, and gets out through a memory recorder. The list
 * holds borrowed pointers, so they are good only while the booted machine keeps the miniports.
 */
#include "driver/core/tests/wave_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "driver/core/driver_entry.h"
#include "driver/core/phys_render.h"
#include "driver/core/wave_filter_properties.h"
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_mix_node.h"
#include "driver/engine/fx_node_link.h"
#include "driver/engine/fx_render_node.h"
#include "platform/kernel/io.h"
#include "platform/kernel/object.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/ks_constants.h"

namespace wave_test {

namespace {

NTSTATUS CreateRecordedWave(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool,
                            ULONG endpoint) {
  NTSTATUS status = CreateMiniportWaveCyclic(unknown, classId, outer, pool, endpoint);
  if (NT_SUCCESS(status)) {
    PVOID wave = nullptr;
    (*unknown)->QueryInterface(IID_IMiniportWaveCyclic, &wave);
    // The reference from the query is dropped at once, so the list owns nothing; the object lives
    // on through the reference in `*unknown`.
    static_cast<IMiniportWaveCyclic*>(wave)->Release();
    // Slots are addressed by endpoint, so gaps are filled with null: endpoint 3 recorded into an
    // empty list gives a size of 4 with slots 0 to 2 null.
    if (Filters().size() <= endpoint) Filters().resize(endpoint + 1);
    // The void pointer holds the address of the interface base, so it must go back to that type
    // before the cast down to the class can adjust it.
    Filters()[endpoint] = static_cast<CKernelLibWaveCyclic*>(static_cast<IMiniportWaveCyclic*>(wave));
  }
  return status;
}

}  // namespace

std::vector<CKernelLibWaveCyclic*>& Filters() {
  static std::vector<CKernelLibWaveCyclic*> made;
  return made;
}

std::unique_ptr<core_test::CoreMachine> BootWithRecordedFilters(core_test::MachineSetup setup) {
  // Pointers from an earlier boot would dangle here, as the list outlives each machine.
  Filters().clear();
  // Must come before the machine is constructed, because the driver has already run when the
  // constructor returns.
  SetEndpointMiniportCreators(nullptr, &CreateRecordedWave);
  const bool fullFixture = setup.codecFile.empty() && !setup.codecVendorId && !setup.subsystemId;
  setup.driverEntry = &DriverEntry;
  auto machine = std::make_unique<core_test::CoreMachine>(setup);
  EXPECT_EQ(machine->BootStatus(), STATUS_SUCCESS);
  if (fullFixture) {
    // The size is the highest recorded endpoint plus one, so this expects endpoint 6 to be the
    // last. Another codec or board may bring a different set, hence the condition.
    EXPECT_EQ(Filters().size(), 7u);
  }
  return machine;
}

WAVEFORMATEXTENSIBLE Extensible(WORD channels, DWORD rate, WORD container, WORD valid, const GUID& subFormat) {
  // Speaker mask by channel count: 2 gives front left and right (0x3), 6 gives 0x3F. Counts
  // without a mask here, such as 3 or 5, get 0.
  static constexpr DWORD kMasks[] = {0, 0x4, 0x3, 0, 0x33, 0, 0x3F, 0, 0x63F, 0x63F};
  WAVEFORMATEXTENSIBLE format{};
  const WORD blockAlign = WORD(channels * container / 8);
  // With 6 channels in 32-bit containers the block is 6 * 32 / 8 = 24 bytes, which at 48000 Hz
  // makes 1152000 bytes a second. The 22 is the size of the fields that follow the basic format: 2
  // + 4 + 16 bytes.
  format.Format = {WAVE_FORMAT_EXTENSIBLE, channels, rate, rate * blockAlign, blockAlign, container, 22};
  format.Samples.wValidBitsPerSample = valid;
  // Ten or more channels would run past the table, so they take entry 0, no mask.
  format.dwChannelMask = kMasks[channels < 10 ? channels : 0];
  format.SubFormat = subFormat;
  return format;
}

// The extensible type is only a carrier here: an extra size of 0 says that the format ends with
// its basic part, and the rest stays zero.
WAVEFORMATEXTENSIBLE Plain(WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEXTENSIBLE format{};
  const WORD blockAlign = WORD(channels * bits / 8);
  format.Format = {WAVE_FORMAT_PCM, channels, rate, rate * blockAlign, blockAlign, bits, 0};
  return format;
}

NTSTATUS StartEngine(CKernelLibWaveCyclic* filter, const WAVEFORMATEXTENSIBLE& format) {
  NTSTATUS status = filter->SetCurrentFormat(format);
  if (!NT_SUCCESS(status)) return status;
  CKernelLibWaveCyclic::SetupScope setup(*filter);
  const ULONG bits = filter->CurrentFormat().Format.wBitsPerSample;
  // A 16-bit container gets the 16-bit sample type; every other width is treated as 24 bits in the
  // high part of 32.
  filter->Engine()->SetSampleType(bits == 16 ? kFxSample16 : kFxSample24In32High);
  const HRESULT hr = filter->Engine()->Start(format.Format.nSamplesPerSec,
                                             CKernelLibWaveCyclic::SpeakerCodeFromFormat(&format.Format), 0);
  if (FAILED(hr)) return STATUS_UNSUCCESSFUL;
  // Set only once the engine has started, so a failed start leaves the flag as it was. StopEngine
  // goes the other way round and clears it before stopping.
  filter->SetEngineStarted(true);
  return STATUS_SUCCESS;
}

void StopEngine(CKernelLibWaveCyclic* filter) {
  CKernelLibWaveCyclic::SetupScope setup(*filter);
  filter->SetEngineStarted(false);
  filter->Engine()->Stop();
}

// Climbs by 7 a sample from -15000 and wraps below 15000, so it fits in 16 bits: n = 4285 gives
// 14995, and n = 4286 gives 30002 % 30000 - 15000 = -14998.
LONG RampValue(ULONG n) { return LONG((n * 7) % 30000) - 15000; }

PullSource::~PullSource() {
  if (consumer) consumer->Release();
}

NTSTATUS PullSource::Connect(IFxNode* node) {
  // The new node is referenced before the old one is released, so connecting the same node again
  // cannot drop its last reference. Null disconnects.
  if (node) node->AddRef();
  if (consumer) consumer->Release();
  consumer = node;
  return STATUS_SUCCESS;
}

HRESULT PullSource::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (result && IsEqualGUID(iid, IID_IFxPull)) return FxAnswerInterface<IFxPull>(this, result);
  return CFxUnknown::NonDelegatingQueryInterface(iid, result);
}

// A zero flag means the buffers hold nothing yet and are overwritten; otherwise the ramp is added
// to what is there. Setting the flag to 1 tells the next producer to mix.
NTSTATUS RampVoice::PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG) {
  for (ULONG i = 0; i < frames; ++i) {
    const float value = float(RampValue(position + i));
    left[i] = *flag ? left[i] + value : value;
    right[i] = *flag ? right[i] - value : -value;
  }
  *flag = 1;
  // Carries the ramp on across pulls, so the output has no seam at buffer borders whatever the
  // frame counts are.
  position += frames;
  return STATUS_SUCCESS;
}

NTSTATUS RampVoice::PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float*, float*, ULONG*,
                             ULONG frames, ULONG firstPass) {
  // The other channel pairs and their flags are left untouched, so they still count as unwritten
  // unless someone else filled them. The wider pulls below do the same.
  return PullStereo(frontLeft, frontRight, frontFlag, frames, firstPass);
}

NTSTATUS RampVoice::PullSix(float* frontLeft, float* frontRight, ULONG* frontFlag, float*, float*, ULONG*,
                            float*, float*, ULONG*, ULONG frames, ULONG firstPass) {
  return PullStereo(frontLeft, frontRight, frontFlag, frames, firstPass);
}

NTSTATUS RampVoice::PullEight(float* frontLeft, float* frontRight, ULONG* frontFlag, float*, float*, ULONG*,
                              float*, float*, ULONG*, float*, float*, ULONG*, ULONG frames, ULONG firstPass) {
  return PullStereo(frontLeft, frontRight, frontFlag, frames, firstPass);
}

RampVoice* ConnectRampVoice(CKernelLibWaveCyclic* filter, ULONG rate) {
  auto* engine = static_cast<CFxEngine*>(filter->Engine());
  CFxMixNode* mix = engine->graph.MainMix();
  if (!mix) return nullptr;
  auto* voice = new RampVoice;
  // This is the reference the caller receives; both failure paths after it must give it back. The
  // cast picks one of the two bases that could supply AddRef.
  static_cast<CFxUnknown*>(voice)->AddRef();
  CKernelLibWaveCyclic::SetupScope setup(*filter);
  // A successful status is not enough: the voice needs the link that its Connect stores in
  // `consumer`, which is started below.
  if (FAILED(mix->ConnectProducer(voice, rate, 0, kFxConnectionFlag)) || !voice->consumer) {
    static_cast<CFxUnknown*>(voice)->Release();
    return nullptr;
  }
  voice->consumer->Start();
  return voice;
}

sim::AudioClientOptions ClientOptions(CKernelLibWaveCyclic* filter, std::vector<BYTE> format, ULONG pin) {
  sim::AudioClientOptions options;
  PWSTR name = nullptr;
  if (filter->GetSubdeviceName(&name) == STATUS_SUCCESS) options.referenceString = name;
  options.format = std::move(format);
  options.pinId = pin;
  return options;
}

std::vector<float> LeftChannel16(const std::vector<BYTE>& data) {
  // A stereo frame is 4 bytes; an incomplete frame at the end is dropped.
  std::vector<float> left(data.size() / 4);
  for (size_t i = 0; i < left.size(); ++i) {
    SHORT sample = 0;
    std::memcpy(&sample, data.data() + 4 * i, 2);
    left[i] = float(sample) / 32768.0f;
  }
  return left;
}

std::vector<float> LeftChannel(const sim::hw::PcmFormat& format, const std::vector<BYTE>& data) {
  std::vector<float> left;
  const size_t width = format.containerBits / 8;
  if ((width != 2 && width != 4) || !format.channels) return left;
  // Takes whole frames only: with 6 channels of 4 bytes, 100 bytes give 4 frames and the last 4
  // bytes are ignored.
  for (size_t f = 0; (f + 1) * width * format.channels <= data.size(); ++f) {
    const BYTE* at = data.data() + f * format.channels * width;
    if (width == 2) {
      SHORT sample;
      std::memcpy(&sample, at, 2);
      left.push_back(sample / 32768.0f);
    } else {
      LONG sample;
      std::memcpy(&sample, at, 4);
      left.push_back(float(sample / 2147483648.0));
    }
  }
  return left;
}

std::pair<double, double> StereoEnergy(const sim::hw::PcmFormat& format, const std::vector<BYTE>& data) {
  const size_t step = format.BlockAlign() ? format.BlockAlign() : 4;
  double left = 0, right = 0;
  for (size_t i = 0; i + step <= data.size(); i += step) {
    double l = 0, r = 0;
    if (format.containerBits == 32) {
      int32_t a, b;
      std::memcpy(&a, &data[i], 4);
      std::memcpy(&b, &data[i + 4], 4);
      // Brings 32-bit samples to the 16-bit scale, so energies of both widths compare: 0x40000000
      // becomes 16384, the same as a 16-bit 0x4000.
      l = a / 65536.0, r = b / 65536.0;
    } else {
      int16_t a, b;
      std::memcpy(&a, &data[i], 2);
      std::memcpy(&b, &data[i + 2], 2);
      l = a, r = b;
    }
    left += l * l;
    right += r * r;
  }
  return {left, right};
}

double ToneLevelAtJack(core_test::CoreMachine& machine, const std::u16string& reference, UCHAR converter,
                       double hertz, int ms) {
  sim::AudioClientOptions options;
  options.referenceString = reference;
  options.format = sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, 48000, 16, 2);
  std::unique_ptr<sim::AudioClient> client;
  EXPECT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
  // EXPECT_EQ does not end the function, so a failed open has to be caught here.
  if (!client) return -300;
  auto recorder = RecordConverter(machine, converter);
  sim::hw::ToneSource tone(hertz, 0.1);
  EXPECT_EQ(client->StartRender(&tone), STATUS_SUCCESS);
  sim::RunFor(sim::Ms(ms));
  EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
  const std::vector<float> left = LeftChannel(recorder->Format(), recorder->Data());
  double sum = 0;
  size_t n = 0;
  // Only the second half counts, which keeps the silence and settling at the start out of the
  // level.
  for (size_t i = left.size() / 2; i < left.size(); ++i, ++n) sum += double(left[i]) * left[i];
  // The small term keeps the logarithm finite: pure silence gives -300 dB, the same as no samples.
  // A sine with a peak of 0.1 has a mean square of 0.005 and reads about -23 dB.
  return n ? 10.0 * std::log10(sum / double(n) + 1e-30) : -300.0;
}

std::shared_ptr<sim::hw::MemoryRecorder> RecordConverter(core_test::CoreMachine& machine, UCHAR converter) {
  auto recorder = std::make_shared<sim::hw::MemoryRecorder>();
  for (const auto& group : machine.Codec().Description().groups) {
    for (const auto& widget : group.widgets) {
      if (widget.type == sim::hw::WidgetType::Pin && machine.Codec().ConverterFeeding(widget.nid) == converter) {
        machine.Codec().SetSink(widget.nid, recorder);
        return recorder;
      }
    }
  }
  // With no pin fed by the converter the recorder is returned unattached, not null, and simply
  // stays empty.
  return recorder;
}

void FrameCounter::Callback(PVOID context, PVOID argument, PVOID) {
  const auto* frame = static_cast<StreamEngineFrame*>(argument);
  if (frame->kind == kFrameRenderRegion) ++static_cast<FrameCounter*>(context)->regions;
}

ICyclicStreamControl* ControlOf(IStreamEngine* engine) {
  PVOID control = nullptr;
  engine->QueryInterface(IID_ICyclicStreamControl, &control);
  return static_cast<ICyclicStreamControl*>(control);
}

UserModeFilter::UserModeFilter(CKernelLibWaveCyclic* filter, const GUID& category, PEPROCESS process)
    : process_(process) {
  PWSTR name = nullptr;
  if (filter->GetSubdeviceName(&name) != STATUS_SUCCESS) return;
  name_ = name;
  // The leading backslash makes the whole last path component match, not just the tail of a longer
  // name.
  const std::u16string suffix = u"\\" + name_;
  for (const sim::DeviceInterfaceEntry& entry : sim::IoListDeviceInterfaces(&category, true)) {
    if (!entry.devicePath.ends_with(suffix)) continue;
    const std::u16string path = u"\\??\\" + entry.devicePath.substr(4);
    // The lengths are in bytes, two per character, and the structure only points into `path`,
    // which must outlive the open.
    UNICODE_STRING counted{USHORT(path.size() * 2), USHORT(path.size() * 2), const_cast<PWSTR>(path.c_str())};
    // A handle belongs to the process it was opened in, so the open, the requests and the close in
    // the destructor each enter that same process.
    sim::ProcessScope scope(process_);
    if (sim::IoOpenFile(&counted, nullptr, GENERIC_READ | GENERIC_WRITE, UserMode, &handle_) != STATUS_SUCCESS)
      handle_ = nullptr;
    return;
  }
}

UserModeFilter::~UserModeFilter() {
  if (!handle_) return;
  sim::ProcessScope scope(process_);
  sim::IoCloseHandle(handle_, UserMode);
}

NTSTATUS PrivateRequest(HANDLE handle, PEPROCESS process, ULONG id, ULONG verb, void* value, ULONG size) {
  KSPROPERTY request{KSPROPSETID_RvPrivate, id, verb};
  sim::ProcessScope scope(process);
  IO_STATUS_BLOCK io{};
  return sim::IoDeviceControl(handle, IOCTL_KS_PROPERTY, &request, sizeof request, value, size, UserMode, &io);
}

}  // namespace wave_test
