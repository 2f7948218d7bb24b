/*
 * Runs the bus driver on a simulated machine and checks what a function driver sees through the
 * interface record: statuses, link positions, sample bytes and callbacks. Boot builds the machine,
 * puts the bus on its controller and takes one reference on the record; Shutdown gives it back and
 * tears both down in reverse order. In between, Open prepares an engine with its buffer and
 * position register, Bind points a converter at the stream, and Run starts it. Simulated time
 * moves while the test waits, so byte counts can be compared exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/hdaudio/bus_driver.h"
#include "platform/hw/audio_io.h"
#include "platform/hw/codec_ids.h"
#include "platform/hw/machine.h"
#include "platform/kernel/scheduler.h"
#include "platform/testing/fault_capture.h"

namespace sim::hda {
namespace {

using hw::StreamDirection;

// Rate, valid bits, container bits and channels: a frame is two 2-byte samples, 4 bytes.
constexpr HDAUDIO_STREAM_FORMAT kStereo16{48000, 16, 16, 2};
// 48 frames a millisecond at 4 bytes each. The expected positions below are multiples of this
// number.
constexpr ULONG kStereo16BytesPerMs = 192;

// Register readers on the machine clock, like a driver's timer DPC.
struct PositionProbe {
  KTIMER timer;
  KDPC dpc;
  // Volatile because the register changes without a write from this code, so each DPC has to read
  // it afresh.
  volatile ULONG* position = nullptr;
  std::vector<ULONG> seen;

  static void Routine(PKDPC, PVOID context, PVOID, PVOID) {
    auto* probe = static_cast<PositionProbe*>(context);
    const ULONG value = *probe->position;
    probe->seen.push_back(value);
  }
  // The DPC carries a pointer to this object, so the probe must not be moved or copied once
  // started.
  void Start(volatile ULONG* reg, LONG periodMs) {
    position = reg;
    KeInitializeTimerEx(&timer, NotificationTimer);
    KeInitializeDpc(&dpc, Routine, this);
    // A due time of zero has already passed, so the first DPC comes at once and the samples fall
    // at 0, periodMs, 2 * periodMs and so on.
    LARGE_INTEGER now{};
    KeSetTimerEx(&timer, now, periodMs, &dpc);
  }
  ~PositionProbe() {
    // The timer goes first: while it is active it could queue the DPC again after the removal, and
    // the routine would then run on a destroyed probe.
    KeCancelTimer(&timer);
    KeRemoveQueueDpc(&dpc);
  }
};

// Starts a new source on each call, so the result matches what another fresh CounterSource
// delivers from its beginning. Bytes that do not make up a whole frame at the end stay zero.
std::vector<BYTE> Counter(const hw::PcmFormat& format, size_t bytes) {
  hw::CounterSource counter;
  std::vector<BYTE> data(bytes);
  counter.Read(format, data.data(), bytes / format.BlockAlign());
  return data;
}

class BusInterface : public ::testing::Test {
 protected:
  // Plain values that own nothing: copying a Stream copies the handle, and letting one go out of
  // scope leaves the engine allocated. Tests of the engine counts rely on that.
  struct Stream {
    HANDLE handle = nullptr;
    USHORT format = 0;
    UCHAR streamId = 0;
    BYTE* buffer = nullptr;
    SIZE_T size = 0;
    volatile ULONG* position = nullptr;
  };

  // Takes the one interface reference that Shutdown releases. The assertions in here leave only
  // this function when they fail, not the test that called it.
  void Boot(const char* fixture = "ref_a_codec_a", hw::ControllerConfig controller = {}) {
    RunPending();  // the test thread joins the machine, so the clock moves only when it waits
    std::string error;
    machine_ = hw::Machine::Create({hw::CodecDescriptionPath(fixture), {}, {}, controller}, &error);
    ASSERT_TRUE(machine_) << error;
    bus_ = std::make_unique<BusDriver>(machine_->Controller());
    ASSERT_EQ(GetBusInterface(*bus_, 0, &hda_), STATUS_SUCCESS);
  }

  void TearDown() override { Shutdown(); }

  // Releases the interface and takes the machine down; a test that boots several machines calls it itself.
  void Shutdown() {
    // Skipped when there is no bus, which lets TearDown follow a test that has already shut down
    // its last machine.
    if (bus_) {
      hda_.InterfaceDereference(hda_.Context);
      // Zero shows that the test has also released whatever references it took beyond the one from
      // Boot.
      EXPECT_EQ(bus_->InterfaceReferences(0), 0);
    }
    // The bus holds a reference to the machine's controller, so it has to go before the machine.
    bus_.reset();
    machine_.reset();
  }

  hw::Codec& Codec() { return machine_->GetCodec(); }

  // A codec command as the adapter composes it, sent synchronously.
  ULONG Verb(UCHAR nid, ULONG verb, ULONG payload = 0, NTSTATUS* status = nullptr, bool* valid = nullptr) {
    HDAUDIO_CODEC_TRANSFER transfer{};
    // A verb with bits above the low four is sent in the 12-bit form, otherwise in the 4-bit form.
    // Verb(0x02, 0x2, 0x0011) becomes 0x00220011. Pass 4-bit verbs as 0x2 or 0xB: 0x200 would be
    // encoded as a 12-bit verb. The masks keep an oversized payload out of the verb bits, and the
    // codec address stays 0.
    transfer.Output.Command = (verb & 0xFF0)
                                  ? static_cast<ULONG>(nid) << 20 | verb << 8 | (payload & 0xFF)
                                  : static_cast<ULONG>(nid) << 20 | verb << 16 | (payload & 0xFFFF);
    // A null callback asks for a synchronous transfer, so the answer can be read on return, but
    // the caller has to be at passive level.
    const NTSTATUS result = hda_.TransferCodecVerbs(hda_.Context, 1, &transfer, nullptr, nullptr);
    if (status) *status = result;
    if (valid) *valid = transfer.Input.IsValid;
    return transfer.Input.Response;
  }

  // Takes the format by value because the interface wants a pointer to a non-const record. The
  // returned format word is kept in the stream, as Bind must later program the converter with
  // exactly that word.
  NTSTATUS AllocateEngine(StreamDirection direction, HDAUDIO_STREAM_FORMAT format, Stream* stream) {
    HDAUDIO_CONVERTER_FORMAT word{};
    const NTSTATUS status =
        direction == StreamDirection::Render
            ? hda_.AllocateRenderDmaEngine(hda_.Context, &format, FALSE, &stream->handle, &word)
            : hda_.AllocateCaptureDmaEngine(hda_.Context, 0, &format, &stream->handle, &word);
    stream->format = word.ConverterFormat;
    return status;
  }

  // The size kept is the one the bus granted, which may differ from the request, and it is the
  // size at which the position wraps. The stream id also becomes known here, so Bind has to come
  // after this call.
  NTSTATUS AllocateBuffer(Stream* stream, SIZE_T size) {
    PMDL mdl = nullptr;
    ULONG fifo = 0;
    const NTSTATUS status = hda_.AllocateDmaBuffer(hda_.Context, stream->handle, size, &mdl, &stream->size,
                                                   &stream->streamId, &fifo);
    // On failure there may be no MDL to read, so the buffer pointer is left as it was.
    if (NT_SUCCESS(status)) stream->buffer = static_cast<BYTE*>(mdl->MappedSystemVa);
    return status;
  }

  // Leaves the engine in the reset state with its buffer in place; Run does the rest. It returns a
  // value, which rules out the ASSERT macros, so after a failed step it records the failure and
  // carries on.
  Stream Open(StreamDirection direction, HDAUDIO_STREAM_FORMAT format, SIZE_T size) {
    Stream stream;
    EXPECT_EQ(AllocateEngine(direction, format, &stream), STATUS_SUCCESS);
    EXPECT_EQ(AllocateBuffer(&stream, size), STATUS_SUCCESS);
    PULONG position = nullptr;
    EXPECT_EQ(hda_.GetLinkPositionRegister(hda_.Context, stream.handle, &position), STATUS_SUCCESS);
    stream.position = position;
    return stream;
  }

  NTSTATUS SetState(const Stream& stream, HDAUDIO_STREAM_STATE state) {
    // The routine takes an array of non-const handles; a local copy serves as an array of one.
    HANDLE handle = stream.handle;
    return hda_.SetDmaEngineState(hda_.Context, state, 1, &handle);
  }

  // The bus refuses to go from reset straight to running, so the engine passes through stop first.
  // It also needs a buffer by then.
  void Run(const Stream& stream) {
    ASSERT_EQ(SetState(stream, StopState), STATUS_SUCCESS);
    ASSERT_EQ(SetState(stream, RunState), STATUS_SUCCESS);
  }

  // Converter stream and channel (verb 0x706), then its format word (verb 2).
  void Bind(UCHAR converter, UCHAR streamId, UCHAR channel, USHORT format) {
    // Stream 3 from channel 2 gives the payload 0x32. Both numbers have four bits, so a larger
    // channel would spill into the stream id.
    Verb(converter, 0x706, static_cast<ULONG>(streamId) << 4 | channel);
    Verb(converter, 0x2, format);
  }

  // The test shares ownership of the recorder and can read its data after the run. Attach it
  // before Run if the recording is to begin with the first frame.
  std::shared_ptr<hw::MemoryRecorder> Record(UCHAR pin) {
    auto recorder = std::make_shared<hw::MemoryRecorder>();
    Codec().SetSink(pin, recorder);
    return recorder;
  }

  // Declared ahead of bus_ so that, even without Shutdown, destruction in reverse order removes
  // the bus first.
  std::unique_ptr<hw::Machine> machine_;
  std::unique_ptr<BusDriver> bus_;
  HDAUDIO_BUS_INTERFACE hda_{};
};

TEST_F(BusInterface, QueryFillsTheRecordWithAReference) {
  Boot();
  EXPECT_EQ(hda_.Size, 0x90);
  EXPECT_EQ(hda_.Version, 0x0100);
  PVOID routines[16];
  // Copies the sixteen pointers from offset 0x10 to the end at 0x90, so that one loop covers
  // routines of different types.
  std::memcpy(routines, &hda_.InterfaceReference, sizeof routines);
  for (PVOID routine : routines) EXPECT_NE(routine, nullptr);
  EXPECT_EQ(bus_->InterfaceReferences(0), 1);

  // A second query for the same codec shares the Context and raises its count to 2; the release
  // below brings it back to 1.
  HDAUDIO_BUS_INTERFACE second{};
  EXPECT_EQ(bus_->QueryInterface(0, GUID_HDAUDIO_BUS_INTERFACE, 0x90, 0x0100, &second), STATUS_SUCCESS);
  EXPECT_EQ(second.Context, hda_.Context);
  EXPECT_EQ(bus_->InterfaceReferences(0), 2);
  second.InterfaceDereference(second.Context);

  // Differs from the real GUID in its last byte alone, so a comparison that stopped short would
  // accept it.
  const GUID other = {0xD2EAF88B, 0xAB18, 0x41A8, {0xB6, 0x64, 0x8D, 0x59, 0x21, 0x67, 0x67, 0x1C}};
  EXPECT_EQ(bus_->QueryInterface(0, other, 0x90, 0x0100, &second), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(bus_->QueryInterface(0, GUID_HDAUDIO_BUS_INTERFACE, 0x90, 0x0200, &second), STATUS_NOT_SUPPORTED);
  // 0x88 bytes would leave out just the last routine pointer.
  EXPECT_EQ(bus_->QueryInterface(0, GUID_HDAUDIO_BUS_INTERFACE, 0x88, 0x0100, &second),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(bus_->QueryInterface(3, GUID_HDAUDIO_BUS_INTERFACE, 0x90, 0x0100, &second),
            STATUS_NO_SUCH_DEVICE);
  // Still 1: the four refused queries took no reference.
  EXPECT_EQ(bus_->InterfaceReferences(0), 1);

  // Starting values that differ from the expected answers, so a routine that wrote nothing would
  // be noticed.
  UCHAR address = 0xFF, startNode = 0;
  hda_.GetResourceInformation(hda_.Context, &address, &startNode);
  EXPECT_EQ(address, 0);
  EXPECT_EQ(startNode, 1);
  HDAUDIO_DEVICE_INFORMATION information{};
  information.Size = sizeof information;
  EXPECT_EQ(hda_.GetDeviceInformation(hda_.Context, &information), STATUS_SUCCESS);
  EXPECT_EQ(information.CodecsDetected, 1);
}

TEST_F(BusInterface, CodecCommandsAnswerOrFailWhereInjected) {
  Boot();
  // Status and validity are separate results: a failed transfer returns an error, while an
  // unanswered command succeeds with valid false.
  struct Case {
    const char* what;
    VerbFault fault;
    UCHAR nid;
    ULONG verb, payload;
    NTSTATUS status;
    bool valid;
    ULONG response;
  };
  using Kind = VerbFault::Kind;
  // The third case repeats the fault of the second but asks for parameter 0x04, so the payload
  // filter has to let it through. The last two name the verb as 0xB00 and send it as 0xB, which
  // has to match on node 0x02 and not on 0x03.
  const Case cases[] = {
      {"no fault", {}, 0x00, 0xF00, 0x00, STATUS_SUCCESS, true, product_ids::kCodecA},
      {"failing parameter read",
       {0x00, 0xF00, 0x00, Kind::Fail, STATUS_IO_DEVICE_ERROR, 1},
       0x00,
       0xF00,
       0x00,
       STATUS_IO_DEVICE_ERROR,
       false,
       0},
      {"other parameter of that node",
       {0x00, 0xF00, 0x00, Kind::Fail, STATUS_IO_DEVICE_ERROR, 1},
       0x00,
       0xF00,
       0x04,
       STATUS_SUCCESS,
       true,
       0x00010001},
      {"unanswered pin control",
       {0x14, 0xF07, {}, Kind::NoResponse, 0, -1},
       0x14,
       0xF07,
       0x00,
       STATUS_SUCCESS,
       false,
       0},
      {"4-bit verb named in 12 bits",
       {0x02, 0xB00, {}, Kind::Fail, STATUS_UNSUCCESSFUL, -1},
       0x02,
       0xB,
       0xA000,
       STATUS_UNSUCCESSFUL,
       false,
       0},
      {"another node of that verb",
       {0x02, 0xB00, {}, Kind::Fail, STATUS_UNSUCCESSFUL, -1},
       0x03,
       0xB,
       0xA000,
       STATUS_SUCCESS,
       true,
       0x57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Some cases leave a fault behind, because it has no limit or because nothing matched it, and
    // it must not reach the next case.
    bus_->ClearVerbFaults();
    // A default fault has verb 0 and stands for no injection.
    if (c.fault.verb) bus_->InjectVerbFault(c.fault);
    NTSTATUS status;
    bool valid;
    EXPECT_EQ(Verb(c.nid, c.verb, c.payload, &status, &valid), c.response);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(valid, c.valid);
  }
  bus_->ClearVerbFaults();
  // One application is allowed, so the first read fails and uses it up, and the same read then
  // gets its real answer.
  bus_->InjectVerbFault({0x00, 0xF00, 0x00, Kind::Fail, STATUS_IO_DEVICE_ERROR, 1});
  NTSTATUS status;
  Verb(0, 0xF00, 0, &status);
  EXPECT_EQ(status, STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(Verb(0, 0xF00, 0, &status), product_ids::kCodecA) << "the fault was for one command";

  HDAUDIO_CODEC_TRANSFER elsewhere{};
  // Composed by hand because Verb sends to address 0. The result is 0x500F0000.
  elsewhere.Output.Command = 5u << 28 | 0xF00 << 8;
  EXPECT_EQ(hda_.TransferCodecVerbs(hda_.Context, 1, &elsewhere, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_FALSE(elsewhere.Input.IsValid) << "no codec at address 5";
}

TEST_F(BusInterface, SynchronousTransfersArePassiveOnlyAndCompletionsComeInADpc) {
  Boot();
  // The local class gives a plain function pointer for the callback, and the context pointer leads
  // back to the counters.
  struct Completion {
    int calls = 0;
    KIRQL irql = 0;
    static void Routine(PHDAUDIO_CODEC_TRANSFER, PVOID context) {
      auto* self = static_cast<Completion*>(context);
      self->calls++;
      self->irql = KeGetCurrentIrql();
    }
  } completion;
  HDAUDIO_CODEC_TRANSFER transfers[2]{};
  transfers[0].Output.Command = 0xF00 << 8;
  transfers[1].Output.Command = 0xF00 << 8 | 0x04;
  KIRQL old;
  // Synchronous transfers must wait, which is not allowed at this level; the first call below has
  // to be reported as an "irql" fault, while the second, with a callback, is accepted.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  {
    testing::FaultExpectation faults;
    hda_.TransferCodecVerbs(hda_.Context, 2, transfers, nullptr, nullptr);
    EXPECT_EQ(faults.Count("irql"), 1u);
  }
  EXPECT_EQ(hda_.TransferCodecVerbs(hda_.Context, 2, transfers, &Completion::Routine, &completion),
            STATUS_SUCCESS);
  KeLowerIrql(old);
  // Returning from the transfer and lowering the level have not run the callback yet. It runs
  // within RunPending, so transfers and completion must live until then.
  EXPECT_EQ(completion.calls, 0);
  RunPending();
  EXPECT_EQ(completion.calls, 1);
  EXPECT_EQ(completion.irql, DISPATCH_LEVEL);
  EXPECT_EQ(transfers[1].Input.Response, 0x00010001u);
}

TEST_F(BusInterface, RenderPositionMovesAtTheByteRateAndWrapsAtTheAllocatedSize) {
  struct Case {
    const char* what;
    SIZE_T requested;
    std::function<SIZE_T(SIZE_T)> rule;
    SIZE_T allocated;
  };
  // After 192000 bytes the positions are 2000, 2038 and 7680. The size 9998 is no multiple of the
  // 4-byte frame, so the wrap has to happen in bytes and can split a frame.
  const Case cases[] = {
      {"as requested", 10000, {}, 10000},
      {"smaller and off the frame grid", 10000, [](SIZE_T r) { return r - 2; }, 9998},
      {"rounded up to pages", 10000, [](SIZE_T r) { return (r + 4095) / 4096 * 4096; }, 12288},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Boot();
    bus_->SetAllocatedSizeRule(c.rule);
    Stream stream = Open(StreamDirection::Render, kStereo16, c.requested);
    EXPECT_EQ(stream.size, c.allocated);
    Run(stream);
    PositionProbe probe;
    probe.Start(stream.position, 5);

    RunFor(Seconds(1));
    EXPECT_EQ(bus_->EngineOf(stream.handle)->BytesMoved(), 192000u);
    EXPECT_EQ(*stream.position, 192000 % c.allocated);
    // One sample every 5 ms from 0 to 1000 ms, with both ends counted.
    ASSERT_EQ(probe.seen.size(), 201u);
    // The product is formed before the remainder: sample 11 is at 55 ms and 10560 bytes, which is
    // 560 in a buffer of 10000.
    for (size_t k = 0; k < probe.seen.size(); ++k)
      ASSERT_EQ(probe.seen[k], k * 5 * kStereo16BytesPerMs % c.allocated)
          << "a timer DPC at " << k * 5 << " ms";

    ASSERT_EQ(SetState(stream, PauseState), STATUS_SUCCESS);
    RunFor(Ms(10));
    EXPECT_EQ(*stream.position, 192000 % c.allocated) << "paused";
    // Running again continues from the paused position, so 10 ms add 1920 bytes to the earlier
    // 192000 instead of starting from zero.
    ASSERT_EQ(SetState(stream, RunState), STATUS_SUCCESS);
    RunFor(Ms(10));
    EXPECT_EQ(*stream.position, (192000 + 10 * kStereo16BytesPerMs) % c.allocated);
    // The next Boot replaces the machine, which must not happen while the old bus still refers to
    // its controller.
    Shutdown();
  }
}

TEST_F(BusInterface, PositionGranularity) {
  struct Case {
    const char* what;
    hw::PositionGranularity granularity;
    ULONG grid;    // every position is a multiple of this
    ULONG maxLag;  // behind the exact byte count by less than or equal to this
  };
  const Case cases[] = {
      {"whole frames", hw::PositionGranularity::Frames, 4, 3},
      {"128-byte bursts", hw::PositionGranularity::Bursts128, 128, 127},
      {"jitter", hw::PositionGranularity::Jitter, 1, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hw::ControllerConfig config;
    config.granularity = c.granularity;
    Boot("ref_a_codec_a", config);
    Stream stream = Open(StreamDirection::Render, kStereo16, 9600);
    Run(stream);
    const LONGLONG start = Now();
    ULONGLONG previous = 0;
    int offGrid = 0;
    for (int i = 0; i < 300; ++i) {
      // 337 microseconds are about 64.7 bytes, so the checks fall at changing points within frames
      // and bursts. The 300 steps cover about 101 ms, just over two rounds of the buffer.
      RunFor(Us(337));
      machine_->Controller().Pump();
      const ULONGLONG moved = bus_->EngineOf(stream.handle)->BytesMoved();
      // Multiplies before dividing, so no precision is lost except the fraction of a byte at the
      // end.
      const ULONGLONG exact = static_cast<ULONGLONG>(Now() - start) * 192000 / kTicksPerSecond;
      ASSERT_EQ(moved % c.grid, 0u) << "at step " << i;
      // Has to precede the subtraction below: the values are unsigned, and a count ahead of the
      // exact one would wrap to a huge lag.
      ASSERT_LE(moved, exact);
      ASSERT_LE(exact - moved, c.maxLag);
      ASSERT_GE(moved, previous) << "never back";
      ASSERT_EQ(*stream.position, moved % 9600);
      // Counts the steps that end inside a frame. The other two granularities cannot produce one,
      // since their grids are multiples of 4.
      offGrid += moved % 4 != 0;
      previous = moved;
    }
    if (c.granularity == hw::PositionGranularity::Jitter) {
      EXPECT_GT(offGrid, 0) << "jitter leaves the frame grid";
    }
    Shutdown();
  }
}

TEST_F(BusInterface, RenderDataReachesAJackBitExactOnlyThroughAConverterInTheEnginesFormat) {
  Boot();
  Stream stream = Open(StreamDirection::Render, kStereo16, 9600);
  const hw::PcmFormat layout{48000, 16, 16, 2};
  const std::vector<BYTE> pattern = Counter(layout, 9600);
  // The buffer is filled before the engine starts, so even the first frame sent carries the
  // pattern.
  std::copy(pattern.begin(), pattern.end(), stream.buffer);

  struct Case {
    const char* what;
    UCHAR converter, pin;
    UCHAR streamId;
    USHORT format;
    bool arrives;
  };
  // Flipping bit 4 changes the sample size code in the format word. Stream id 0 marks the
  // converter that gets no Bind at all.
  const Case cases[] = {
      {"programmed converter", 0x02, 0x14, stream.streamId, stream.format, true},
      {"another format word", 0x03, 0x15, stream.streamId, static_cast<USHORT>(stream.format ^ 0x0010),
       false},
      {"another stream id", 0x04, 0x16, static_cast<UCHAR>(stream.streamId + 1), stream.format, false},
      {"not programmed", 0x05, 0x17, 0, 0, false},
  };
  std::vector<std::shared_ptr<hw::MemoryRecorder>> recorders;
  for (const Case& c : cases) {
    if (c.streamId) Bind(c.converter, c.streamId, 0, c.format);
    recorders.push_back(Record(c.pin));
  }
  Run(stream);
  RunFor(Ms(75));  // one and a half times round the buffer

  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::vector<BYTE> got = recorders[i]->Data();
    if (!cases[i].arrives) {
      // A converter that does not match delivers no bytes, not even silence.
      EXPECT_TRUE(got.empty());
      continue;
    }
    // 75 ms make 14400 bytes from a buffer of 9600, so byte 9600 has to equal pattern byte 0
    // again.
    ASSERT_EQ(got.size(), 75u * kStereo16BytesPerMs);
    EXPECT_EQ(recorders[i]->Format(), layout);
    for (size_t b = 0; b < got.size(); ++b) ASSERT_EQ(got[b], pattern[b % pattern.size()]) << "byte " << b;
  }
}

TEST_F(BusInterface, SixChannelStreamReachesThreeJacksAsChannelPairs) {
  Boot();
  const HDAUDIO_STREAM_FORMAT sixChannels{48000, 16, 16, 6};
  Stream stream = Open(StreamDirection::Render, sixChannels, 28800);
  const std::vector<BYTE> pattern = Counter({48000, 16, 16, 6}, 28800);
  std::copy(pattern.begin(), pattern.end(), stream.buffer);
  const std::pair<UCHAR, UCHAR> jacks[] = {{0x02, 0x14}, {0x03, 0x15}, {0x04, 0x16}};  // converter, pin
  std::vector<std::shared_ptr<hw::MemoryRecorder>> recorders;
  for (size_t k = 0; k < 3; ++k) {
    // The three converters share one stream and one format word and differ in their first channel:
    // 0, 2 and 4.
    Bind(jacks[k].first, stream.streamId, static_cast<UCHAR>(2 * k), stream.format);
    recorders.push_back(Record(jacks[k].second));
  }
  Run(stream);
  RunFor(Ms(10));

  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const std::vector<BYTE> got = recorders[k]->Data();
    EXPECT_EQ(recorders[k]->Format().channels, 2);
    // 10 ms are 480 frames, and each jack gets two of the six channels, 4 bytes a frame.
    ASSERT_EQ(got.size(), 480u * 4);
    for (size_t frame = 0; frame < 480; ++frame) {
      // A frame is 12 bytes in the buffer and jack k takes the 4 bytes at k * 4: for frame 1, jack
      // 2 gets bytes 20 to 23.
      ASSERT_TRUE(std::equal(got.begin() + frame * 4, got.begin() + frame * 4 + 4,
                             pattern.begin() + frame * 12 + k * 4))
          << "frame " << frame;
    }
  }
}

TEST_F(BusInterface, CaptureFillsItsBufferAheadOfThePositionFromTheJacksSource) {
  Boot();
  Codec().SetSource(0x1B, std::make_shared<hw::CounterSource>());  // front mic, recorded by converter 0x09
  Codec().SetSource(0x1C, std::make_shared<hw::CounterSource>());  // line in, converter 0x0A
  Stream mic = Open(StreamDirection::Capture, kStereo16, 9600);
  Stream line = Open(StreamDirection::Capture, kStereo16, 9600);
  Bind(0x09, mic.streamId, 0, mic.format);
  Bind(0x0A, line.streamId, 0, static_cast<USHORT>(line.format | 0x0100));  // half the rate: no data
  Run(mic);
  Run(line);
  RunFor(Ms(20));

  EXPECT_EQ(*mic.position, 20 * kStereo16BytesPerMs);
  // The mismatched converter does not hold up its engine: the position moves as for the other
  // stream, though no samples are stored.
  EXPECT_EQ(*line.position, 20 * kStereo16BytesPerMs);
  // 21 * 192 is 4032 bytes against a position of 3840. Samples up to the position are therefore in
  // memory when a driver reads it.
  const size_t filled = 21 * kStereo16BytesPerMs;  // a millisecond ahead of the position
  const std::vector<BYTE> expected = Counter({48000, 16, 16, 2}, filled);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), mic.buffer));
  EXPECT_TRUE(std::all_of(mic.buffer + filled, mic.buffer + mic.size, [](BYTE b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(line.buffer, line.buffer + line.size, [](BYTE b) { return b == 0; }));
}

TEST_F(BusInterface, PluggingAnArmedJackCallsTheRoutineOfItsTagOnce) {
  Boot();
  struct Call {
    UCHAR routine;
    ULONG response;
    bool unsolicited;
    KIRQL irql;
  };
  // Static so that the callback, a plain function, can reach it. It outlives the test, hence the
  // clear for repeated runs.
  static std::vector<Call> calls;
  calls.clear();
  struct Listener {
    UCHAR id;
    static void Routine(HDAUDIO_CODEC_RESPONSE response, PVOID context) {
      calls.push_back({static_cast<Listener*>(context)->id, response.Response,
                       response.IsUnsolicitedResponse == 1, KeGetCurrentIrql()});
    }
  };
  Listener listeners[5];
  for (UCHAR i = 0; i < 5; ++i) {
    listeners[i].id = static_cast<UCHAR>(i + 1);
    UCHAR tag = 0;
    ASSERT_EQ(hda_.RegisterEventCallback(hda_.Context, &Listener::Routine, &listeners[i], &tag),
              STATUS_SUCCESS);
    // Tags are handed out from 1 upwards, so a listener's id equals its tag and shows which
    // routine was called.
    ASSERT_EQ(tag, i + 1);
  }
  // The payload 0x85 sets the enable bit, 0x80, and asks the pin to report with tag 5.
  Verb(0x15, 0x708, 0x80 | 5);
  Codec().SetJackPresence(0x15, true);
  Codec().SetJackPresence(0x16, true);  // not armed
  EXPECT_TRUE(calls.empty()) << "delivered in a DPC";
  RunPending();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].routine, 5);
  EXPECT_EQ(calls[0].response >> 26, 5u);
  EXPECT_TRUE(calls[0].unsolicited);
  EXPECT_EQ(calls[0].irql, DISPATCH_LEVEL);

  EXPECT_EQ(hda_.UnregisterEventCallback(hda_.Context, 5), STATUS_SUCCESS);
  EXPECT_EQ(hda_.UnregisterEventCallback(hda_.Context, 5), STATUS_INVALID_PARAMETER);
  // The pin is still armed with tag 5, so this tests a response that finds no registered routine.
  Codec().SetJackPresence(0x15, false);
  RunPending();
  EXPECT_EQ(calls.size(), 1u) << "nobody holds tag 5 now";

  UCHAR tag = 0;
  // Four registrations remain, and 59 more make 63. A tag has six bits and 0 is not given out, so
  // one more has to be refused.
  for (int i = 4; i < 63; ++i)
    ASSERT_EQ(hda_.RegisterEventCallback(hda_.Context, &Listener::Routine, listeners, &tag), STATUS_SUCCESS);
  EXPECT_EQ(bus_->EventCallbacksRegistered(0), 63);
  EXPECT_EQ(hda_.RegisterEventCallback(hda_.Context, &Listener::Routine, listeners, &tag),
            STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(BusInterface, EngineCountsAreLimitedPerDirection) {
  hw::ControllerConfig config;
  config.renderEngines = 4;
  config.captureEngines = 2;
  Boot("ref_a_codec_a", config);
  // Render engines are still at their limit when capture is tried, so the two limits have to be
  // independent.
  for (auto [direction, count] :
       {std::pair{StreamDirection::Render, 4}, std::pair{StreamDirection::Capture, 2}}) {
    std::vector<Stream> streams(static_cast<size_t>(count));
    std::vector<UCHAR> ids;
    for (Stream& stream : streams) {
      ASSERT_EQ(AllocateEngine(direction, kStereo16, &stream), STATUS_SUCCESS);
      ASSERT_EQ(AllocateBuffer(&stream, 4096), STATUS_SUCCESS);
      ids.push_back(stream.streamId);
    }
    Stream refused;
    EXPECT_EQ(AllocateEngine(direction, kStereo16, &refused), STATUS_INSUFFICIENT_RESOURCES);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "stream ids are distinct";

    // The buffer goes first, as an engine that still has one cannot be freed. The released engine
    // then satisfies the request refused above.
    EXPECT_EQ(hda_.FreeDmaBuffer(hda_.Context, streams[1].handle), STATUS_SUCCESS);
    EXPECT_EQ(hda_.FreeDmaEngine(hda_.Context, streams[1].handle), STATUS_SUCCESS);
    EXPECT_EQ(AllocateEngine(direction, kStereo16, &refused), STATUS_SUCCESS);
  }
  EXPECT_EQ(bus_->EnginesAllocated(StreamDirection::Render), 4);
  EXPECT_EQ(bus_->EnginesAllocated(StreamDirection::Capture), 2);

  Stream odd;
  // The render engines are in use again, yet the status blames the format, so the format has to be
  // checked before the count.
  EXPECT_EQ(AllocateEngine(StreamDirection::Render, {48000, 24, 24, 2}, &odd), STATUS_INVALID_PARAMETER)
      << "24-bit samples travel in 32-bit containers";
}

TEST_F(BusInterface, EngineStatesAndFreeingFollowTheirOrder) {
  Boot();
  Stream stream;
  ASSERT_EQ(AllocateEngine(StreamDirection::Render, kStereo16, &stream), STATUS_SUCCESS);
  enum class Op { Reset, Stop, Run, AllocateBuffer, FreeBuffer, FreeEngine };
  struct Step {
    const char* what;
    Op op;
    NTSTATUS expected;
  };
  // The steps form one sequence: each starts from the state the last one left, and a refused step
  // must change nothing. STOP is therefore accepted right after the refused RUN, and the engine is
  // still running after three refusals.
  const Step steps[] = {
      {"RUN from RESET", Op::Run, STATUS_INVALID_DEVICE_REQUEST},
      {"STOP from RESET", Op::Stop, STATUS_SUCCESS},
      {"RUN without a buffer", Op::Run, STATUS_INVALID_DEVICE_REQUEST},
      {"buffer", Op::AllocateBuffer, STATUS_SUCCESS},
      {"a second buffer", Op::AllocateBuffer, STATUS_INVALID_DEVICE_REQUEST},
      {"RUN from STOP", Op::Run, STATUS_SUCCESS},
      {"RESET from RUN", Op::Reset, STATUS_INVALID_DEVICE_REQUEST},
      {"free the buffer while running", Op::FreeBuffer, STATUS_INVALID_DEVICE_REQUEST},
      {"free the engine while running", Op::FreeEngine, STATUS_INVALID_DEVICE_REQUEST},
      {"PAUSE from RUN", Op::Stop, STATUS_SUCCESS},
      {"RESET from STOP", Op::Reset, STATUS_SUCCESS},
      {"free the engine before its buffer", Op::FreeEngine, STATUS_INVALID_DEVICE_REQUEST},
      {"free the buffer", Op::FreeBuffer, STATUS_SUCCESS},
      {"free the engine", Op::FreeEngine, STATUS_SUCCESS},
  };
  for (const Step& step : steps) {
    NTSTATUS status = STATUS_SUCCESS;
    switch (step.op) {
      case Op::Reset: status = SetState(stream, ResetState); break;
      // Also serves the PAUSE step, because both states have the value 1.
      case Op::Stop: status = SetState(stream, StopState); break;
      case Op::Run: status = SetState(stream, RunState); break;
      case Op::AllocateBuffer: status = AllocateBuffer(&stream, 4096); break;
      case Op::FreeBuffer: status = hda_.FreeDmaBuffer(hda_.Context, stream.handle); break;
      case Op::FreeEngine: status = hda_.FreeDmaEngine(hda_.Context, stream.handle); break;
    }
    EXPECT_EQ(status, step.expected) << step.what;
  }
  testing::FaultExpectation faults;
  // The handle was valid until the last step freed it. Using it now has to give both an error
  // status and one "hdaudio" fault.
  EXPECT_EQ(SetState(stream, StopState), STATUS_INVALID_HANDLE);
  EXPECT_EQ(faults.Count("hdaudio"), 1u) << "a freed engine's handle";
}

}  // namespace
}  // namespace sim::hda
