/*
 * Plays the part of an ASIO host application: it finds a registered driver, creates it, streams
 * for a set number of buffer switches and returns a report. RunAsioHost sets everything up on the
 * calling thread and then waits on two events. Meanwhile the driver's callbacks reach the run
 * through g_session, where Switched records the inputs, checks the timing and fills the outputs.
 * The session must therefore be in place before the buffers are made and stay until they are
 * disposed of.
 */
#include "outside/asiohost/asio_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/hw/audio_io.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"

namespace {

// The callbacks have no context argument: one host streams at a time.
struct Session {
  // Both point to objects of the running RunAsioHost call, so the callbacks may use them only
  // until g_session is cleared.
  const AsioHostOptions* options;
  AsioHostReport* report;
  // The inputs begin at outputCount, so buffer b of an input belongs to recorded[b - outputCount].
  std::vector<ASIOBufferInfo> buffers;  // outputs first
  size_t outputCount = 0;
  int32_t bufferSize = 0;
  uint32_t sampleBytes = 2;
  uint64_t framesPlayed = 0;
  // No real index is -1, so the first switch cannot count as a repeated one.
  int32_t lastIndex = -1;
  uint64_t lastPosition = 0;
  std::chrono::steady_clock::time_point firstSwitch;
  sim::hw::WavData play;
  int switches = 0;  // to run
  HANDLE halfway = nullptr;
  HANDLE done = nullptr;
};
Session* g_session = nullptr;

// Limits only the lists of indices and positions; the recorded input samples are kept for the
// whole run.
constexpr size_t kKeptSwitches = 64;

// The file's frame `frame - bufferSize` (the first switch's fill starts the file), converted to the
// sample type: channels in order, channels beyond the file's silent.
void FillFromFile(Session& s, size_t b, uint64_t frame, uint8_t* sample) {
  const sim::hw::PcmFormat& file = s.play.format;
  const uint32_t channel = uint32_t(s.buffers[b].channelNum);
  // For frames below bufferSize this wraps to a huge number. That does no harm, since `playing`
  // tests for it first and `at` is used only when playing. With 512-frame buffers, frames 0 to 511
  // are the silent fill before the start, and frame 512, the first of the first switch, reads file
  // frame 0.
  const size_t fileFrame = size_t(frame - uint64_t(s.bufferSize));
  const size_t at = fileFrame * file.BlockAlign() + size_t(channel) * (file.containerBits / 8);
  const bool playing = frame >= uint64_t(s.bufferSize) && channel < file.channels &&
                       (fileFrame + 1) * file.BlockAlign() <= s.play.samples.size();
  const LONG value = playing ? sim::hw::ReadSample(s.play.samples.data() + at, file.containerBits) : 0;
  sim::hw::WriteSample(sample, USHORT(s.sampleBytes * 8), USHORT(s.sampleBytes * 8), value);
}

// Fills one half of each output buffer with the frames that start at framesPlayed, so the caller
// must advance that count first.
void FillOutputs(Session& s, int32_t index) {
  for (size_t b = 0; b < s.outputCount; ++b) {
    auto* half = static_cast<uint8_t*>(s.buffers[b].buffers[index]);
    for (int32_t f = 0; f < s.bufferSize; ++f) {
      const uint64_t frame = s.framesPlayed + uint64_t(f);
      uint8_t* sample = half + size_t(f) * s.sampleBytes;
      if (s.play.format.channels) {
        FillFromFile(s, b, frame, sample);
      } else {
        // A per-channel ramp: the channel in the top byte, the frame count below, little-endian.
        const uint32_t value = (uint32_t(s.buffers[b].channelNum + 1) << ((s.sampleBytes - 1) * 8)) |
                               uint32_t(frame & ((1ull << ((s.sampleBytes - 1) * 8)) - 1));
        // With 2-byte samples, frame 300 of channel 0 gives (1 << 8) | (300 & 255) = 0x012C,
        // stored as 2C 01. The channel is counted from 1, so channel 0 also differs from silence.
        // The frame part starts over after 256 frames here, and after 65536 with 3-byte samples.
        for (uint32_t i = 0; i < s.sampleBytes; ++i) sample[i] = uint8_t(value >> (8 * i));
      }
    }
  }
}

// On the real clock, a switch more than one buffer after its due time (its frames from the first switch on,
// at the rate, on the wall clock) came when real hardware would already have played its half: a host that
// did not keep up. The machine clock cannot show it: it waits for the simulated threads. After a reset
// request the buffers are the old rate's, so their times say nothing.
void CheckDue(Session& s) {
  if (!s.options->realTime) return;
  const auto now = std::chrono::steady_clock::now();
  // The first switch is the zero point of the schedule. This works only because Switched raises
  // the switch count after this check.
  if (s.report->switches == 0) {
    s.firstSwitch = now;
    return;
  }
  if (s.report->resetRequests > 0 || s.report->sampleRate <= 0) return;
  // framesPlayed does not yet include the current switch. With 480 frames at 48000 Hz the second
  // switch is due 10 ms after the first, and counts as late once more than 20 ms have passed.
  const double late = std::chrono::duration<double>(now - s.firstSwitch).count() -
                      double(s.framesPlayed) / s.report->sampleRate;
  if (late > double(s.bufferSize) / s.report->sampleRate) ++s.report->lateSwitches;
}

// Handles one switch for both callback forms. The inputs are copied out first, then the timing is
// checked against the old frame count, and only then is the count advanced and the same half
// filled with new output. The events come last, so a woken RunAsioHost finds the switch fully
// recorded.
void Switched(int32_t index, bool hasPosition, uint64_t position) {
  Session& s = *g_session;
  AsioHostReport& r = *s.report;
  // A switch is suspect when the same half comes twice, or when the position did not advance by
  // exactly one buffer. The first switch has no earlier position to compare with. A gap adds 1,
  // however many buffers it spans.
  if (index == s.lastIndex || (hasPosition && r.switches > 0 && position != s.lastPosition + uint64_t(s.bufferSize)))
    ++r.missedSwitches;
  s.lastIndex = index;
  s.lastPosition = position;
  if (r.indices.size() < kKeptSwitches) {
    r.indices.push_back(index);
    if (hasPosition) r.positions.push_back(position);
  }
  for (size_t b = s.outputCount; b < s.buffers.size(); ++b) {
    const auto* half = static_cast<const uint8_t*>(s.buffers[b].buffers[index]);
    auto& kept = r.recorded[b - s.outputCount];
    kept.insert(kept.end(), half, half + size_t(s.bufferSize) * s.sampleBytes);
  }
  CheckDue(s);
  s.framesPlayed += uint64_t(s.bufferSize);
  FillOutputs(s, index);
  ++r.switches;
  // Each event is set on one exact count. Switches that still come before the driver is stopped
  // are handled as usual.
  if (r.switches == s.switches / 2) SetEvent(s.halfway);
  if (r.switches == s.switches) SetEvent(s.done);
}

void OnBufferSwitch(int32_t index, ASIOBool) { Switched(index, false, 0); }

ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, int32_t index, ASIOBool) {
  if (time->timeInfo.flags & kSampleRateChanged) ++g_session->report->rateChangedSwitches;
  // The position comes as two 32-bit halves: hi 1 and lo 0 mean frame 4294967296.
  const ASIOSamples& p = time->timeInfo.samplePosition;
  Switched(index, true, (uint64_t(p.hi) << 32) | p.lo);
  return time;
}

void OnSampleRateDidChange(ASIOSampleRate rate) { g_session->report->sampleRate = rate; }

// Answers the driver's questions to the host. The selectors reported as supported must stay in
// step with the cases below. A reset request is accepted and counted, but the buffers are not made
// anew; CheckDue stops judging times from then on.
int32_t OnAsioMessage(int32_t selector, int32_t value, void*, double*) {
  switch (selector) {
    case kAsioSelectorSupported:
      return value == kAsioEngineVersion || value == kAsioResetRequest || value == kAsioSupportsTimeInfo;
    case kAsioEngineVersion:
      return g_session->options->engineVersion;
    case kAsioSupportsTimeInfo:
      return g_session->options->timeInfo ? 1 : 0;
    case kAsioResetRequest:
      ++g_session->report->resetRequests;
      return 1;
    default:
      return 0;
  }
}

// The order is that of the structure's members, with the time-info form of the switch last.
ASIOCallbacks g_callbacks{OnBufferSwitch, OnSampleRateDidChange, OnAsioMessage, OnBufferSwitchTimeInfo};

// Notes the failing step and its result in the report and returns false. A later failure
// overwrites an earlier one, so a caller that wants to keep the first has to check failedStep
// itself.
bool Step(AsioHostReport& report, const char* step, ASIOError result, ASIOError expected = ASE_OK) {
  if (result == expected) return true;
  report.failedStep = step;
  report.failedResult = result;
  return false;
}

}  // namespace

// "26 (20 of 32 bits)", "16 (16-bit)" of a sample type code.
std::string DescribeSampleType(uint32_t type) {
  const struct {
    uint32_t type, container, valid;
  } kTypes[] = {{ASIOSTInt16LSB, 16, 16},   {ASIOSTInt24LSB, 24, 24},   {ASIOSTInt32LSB, 32, 32},
                {ASIOSTInt32LSB16, 32, 16}, {ASIOSTInt32LSB18, 32, 18}, {ASIOSTInt32LSB20, 32, 20},
                {ASIOSTInt32LSB24, 32, 24}};
  for (const auto& known : kTypes)
    if (known.type == type)
      return std::to_string(type) + (known.valid == known.container
                                         ? " (" + std::to_string(known.container) + "-bit)"
                                         : " (" + std::to_string(known.valid) + " of " +
                                               std::to_string(known.container) + " bits)");
  // A code that is not in the table is given as the bare number.
  return std::to_string(type);
}

std::string AsioHostReport::Summary() const {
  // snprintf cuts a text that does not fit, such as one with a long failed step. The jack offset
  // is added to the string afterwards, so it is never cut.
  char text[320];
  std::snprintf(text, sizeof text,
                "%s: %d switches of %d frames, %d missed, %d late, latency in %d out %d frames at %.0f Hz, "
                "sample type %s, %d reset requests, %d rate-changed switches%s%s",
                driverName.c_str(), switches, bufferSize, missedSwitches, lateSwitches, inputLatency, outputLatency,
                sampleRate, DescribeSampleType(deviceSampleType ? deviceSampleType : uint32_t(sampleType)).c_str(),
                resetRequests, rateChangedSwitches, failedStep.empty() ? "" : ", failed at ", failedStep.c_str());
  std::string summary = text;
  if (jackOffset >= 0)
    summary += ", the played file at the jacks " + std::to_string(jackOffset) + " frames after its switch";
  return summary;
}

std::string DescribePcm(const sim::hw::PcmFormat& format) {
  return std::to_string(format.sampleRate) + " Hz, " + std::to_string(format.validBits) + "-bit, " +
         std::to_string(format.channels) + (format.channels == 1 ? " channel" : " channels");
}

bool FindAsioDriver(std::u16string* name, CLSID* clsid) {
  HKEY asio;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ASIO", 0, KEY_READ, &asio) != ERROR_SUCCESS) return false;
  bool found = false;
  // Takes the first subkey with a readable CLSID. A key that cannot be opened or has no valid
  // CLSID is passed over, while a failed enumeration, normally the end of the list, stops the
  // search.
  for (DWORD index = 0; !found; ++index) {
    WCHAR keyName[256];
    DWORD size = 256;
    if (RegEnumKeyExW(asio, index, keyName, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY driver;
    if (RegOpenKeyExW(asio, keyName, 0, KEY_READ, &driver) != ERROR_SUCCESS) continue;
    WCHAR text[64] = {};
    // One character less than the array holds. Registry strings need not end in a null, and the
    // zeroed last character makes sure that this one does.
    DWORD bytes = sizeof text - sizeof(WCHAR), type = 0;
    if (RegQueryValueExW(driver, u"CLSID", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) ==
            ERROR_SUCCESS &&
        type == REG_SZ && CLSIDFromString(text, clsid) == S_OK) {
      *name = keyName;
      found = true;
    }
    RegCloseKey(driver);
  }
  RegCloseKey(asio);
  return found;
}

IASIO* CreateAsioDriverInstance(const CLSID& clsid) {
  void* object = nullptr;
  // By ASIO convention the driver's class id also serves as the interface id, so it is passed
  // twice. The caller owns the reference it gets.
  if (CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, &object) != S_OK) return nullptr;
  return static_cast<IASIO*>(object);
}

// Runs one whole session on a driver that has not been initialised yet. When a step before the
// streaming fails, the report comes back early with failedStep or fileError set and no buffers
// made.
AsioHostReport RunAsioHost(IASIO* driver, const AsioHostOptions& options) {
  AsioHostReport report;
  if (!driver->init(nullptr)) {
    char text[128] = {};
    driver->getErrorMessage(text);
    report.failedStep = std::string("init: ") + text;
    return report;
  }
  char name[32] = {};
  driver->getDriverName(name);
  report.driverName = name;
  report.driverVersion = driver->getDriverVersion();
  if (!Step(report, "getChannels", driver->getChannels(&report.inputChannels, &report.outputChannels)))
    return report;
  for (double rate : {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0,
                      192000.0, 384000.0})
    if (driver->canSampleRate(rate) == ASE_OK) report.sampleRates.push_back(rate);
  if (options.sampleRate > 0 && !Step(report, "setSampleRate", driver->setSampleRate(options.sampleRate)))
    return report;
  // The sizes follow the rate, so they are read after it is set.
  if (!Step(report, "getSampleRate", driver->getSampleRate(&report.sampleRate)) ||
      !Step(report, "getBufferSize",
            driver->getBufferSize(&report.minSize, &report.maxSize, &report.preferredSize, &report.granularity)))
    return report;
  ASIOClockSource clocks[4] = {};
  // Goes in as the room in `clocks` and comes back as the number of sources the driver has filled
  // in.
  report.clockSources = 4;
  if (!Step(report, "getClockSources", driver->getClockSources(clocks, &report.clockSources))) return report;
  report.clockName = clocks[0].name;

  Session session;
  session.options = &options;
  session.report = &report;
  // Adds one channel to the session. The two buffer pointers stay null until createBuffers fills
  // them in.
  auto add = [&](bool isInput, int32_t channel) {
    ASIOChannelInfo info{};
    info.channel = channel;
    info.isInput = isInput;
    if (driver->getChannelInfo(&info) == ASE_OK) report.channels.push_back(info);
    session.buffers.push_back(ASIOBufferInfo{isInput, channel, {nullptr, nullptr}});
  };
  for (int32_t c = 0; c < report.outputChannels; ++c)
    if (options.outputs.empty() || std::find(options.outputs.begin(), options.outputs.end(), c) != options.outputs.end())
      add(false, c);
  // Has to be taken between the two loops, as it marks where the outputs end and the inputs begin.
  session.outputCount = session.buffers.size();
  for (int32_t c = 0; c < report.inputChannels; ++c)
    if (options.inputs.empty() || std::find(options.inputs.begin(), options.inputs.end(), c) != options.inputs.end())
      add(true, c);
  report.recorded.resize(session.buffers.size() - session.outputCount);
  if (!Step(report, "getLatencies", driver->getLatencies(&report.inputLatency, &report.outputLatency)))
    return report;
  // The first channel's type decides the width for all channels: 2 bytes for 16-bit, 3 for packed
  // 24-bit, and 4 for the rest.
  session.sampleBytes = report.channels.empty() ? 2 : (report.channels[0].type == ASIOSTInt16LSB ? 2
                                                       : report.channels[0].type == ASIOSTInt24LSB ? 3 : 4);
  report.sampleBytes = session.sampleBytes;
  report.sampleType = report.channels.empty() ? 0 : report.channels[0].type;
  if (options.play && options.play->format.channels) {
    session.play = *options.play;
    const sim::hw::PcmFormat& file = session.play.format;
    const int32_t type = report.channels.empty() ? 0 : report.channels[0].type;
    // Samples are converted to the stream's type but never resampled, so a 44100 Hz file is
    // refused on a 48000 Hz stream. Too many channels only give a warning.
    if (file.sampleRate != uint32_t(report.sampleRate)) {
      report.fileError = "cannot play " + options.playName + ": " + DescribePcm(file) + " PCM; the stream runs at " +
                         std::to_string(long(report.sampleRate)) + " Hz with sample type " + std::to_string(type) +
                         " (" + std::to_string(session.sampleBytes * 8) + "-bit)";
      return report;
    }
    if (file.channels > session.outputCount)
      report.warnings.push_back(options.playName + " has " + std::to_string(file.channels) +
                                " channels; the outputs take " + std::to_string(session.outputCount) +
                                ", the others are dropped");
  }
  if (options.refuseAtRate) {
    report.fileError = options.refuseAtRate(report.sampleRate);
    if (!report.fileError.empty()) return report;
  }
  session.bufferSize = options.bufferSize ? options.bufferSize : report.preferredSize;
  report.bufferSize = session.bufferSize;
  // Both events are manual-reset, so one that is set before the wait begins still counts.
  session.halfway = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  session.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Must come before createBuffers, because the driver may already call OnAsioMessage from inside
  // it, and that reads the session.
  g_session = &session;
  session.switches = options.switches > 0 ? options.switches : 100;
  if (Step(report, "createBuffers",
           driver->createBuffers(session.buffers.data(), int32_t(session.buffers.size()), session.bufferSize,
                                 &g_callbacks))) {
    // As hosts do after making buffers: the latencies count the buffers' size.
    driver->getLatencies(&report.inputLatency, &report.outputLatency);
    if (options.switches <= 0 && session.play.format.channels) {
      // The file starts with the first switch's fill and is at the jacks whole the output latency after
      // the switch that filled its end; 10 ms more cover the driver's ticks.
      const int64_t frames = int64_t(session.play.samples.size() / session.play.format.BlockAlign());
      const int64_t buffer = session.bufferSize;
      const int64_t ticks = int64_t(report.sampleRate) / 100;
      // Rounds up to whole buffers and adds two. A file of 48000 frames with a latency of 1024,
      // 480 frames of ticks and 512-frame buffers needs 49504 frames, which is 97 buffers, so 99
      // switches run.
      session.switches = int((frames + report.outputLatency + ticks + buffer - 1) / buffer + 2);
    }
    // Both halves need content before the start, since the driver can play them before the first
    // switch is handled. framesPlayed is still 0, so with a file both are silent.
    FillOutputs(session, 0);
    FillOutputs(session, 1);
    uint32_t waitMs = options.waitMs;
    if (waitMs == 0 && report.sampleRate > 0)
      waitMs = uint32_t(2000.0 * session.switches * session.bufferSize / report.sampleRate) + 1000;
    if (Step(report, "start", driver->start())) {
      if (options.rateChange > 0 && WaitForSingleObject(session.halfway, waitMs) == WAIT_OBJECT_0)
        Step(report, "setSampleRate while streaming", driver->setSampleRate(options.rateChange));
      // A timeout is noted only if nothing failed before, so that a failed rate change stays in
      // the report.
      if (WaitForSingleObject(session.done, waitMs) != WAIT_OBJECT_0 && report.failedStep.empty())
        Step(report, "switches", ASE_SPNotAdvancing);
      ASIOSamples position;
      ASIOTimeStamp stamp;
      driver->getSamplePosition(&position, &stamp);
      driver->stop();
      // The latencies follow the rate.
      if (options.rateChange > 0) {
        driver->getSampleRate(&report.sampleRate);
        driver->getLatencies(&report.inputLatency, &report.outputLatency);
      }
    }
    // Runs after a failed start too, since the buffers exist by then.
    driver->disposeBuffers();
  }
  // Cleared only after the driver was stopped and its buffers disposed of, because each callback
  // uses the pointer without testing it. The events are closed last, as Switched sets them.
  g_session = nullptr;
  CloseHandle(session.halfway);
  CloseHandle(session.done);
  return report;
}
