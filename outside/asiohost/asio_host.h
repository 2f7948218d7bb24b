// An ASIO host, as the music applications that load the driver are: finds the driver under
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, creates it through COM by its class id, walks its queries, streams a
// number of buffer switches and reports what it saw. Runs in the calling thread's simulated process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/asio/iasio.h"
#include "platform/hw/stream_format.h"
#include "platform/hw/wav_file.h"

struct AsioHostOptions {
  int switches = 0;  // 0: as many as the play file takes to reach the jacks whole, without one 100
  int32_t engineVersion = 2;  // below 2 the driver calls plain bufferSwitch
  bool timeInfo = true;       // answer to kAsioSupportsTimeInfo
  double sampleRate = 0;      // 0: keep the driver's
  double rateChange = 0;      // set while streaming, after half the switches (0: none)
  int32_t bufferSize = 0;     // 0: the preferred size
  std::vector<int32_t> outputs, inputs;  // channels to stream; empty: all
  // To the outputs from the first switch's fill on, converted to the sample type; else (null) a per-channel
  // ramp. The caller's, read before the run; `playName` names it in the lines about it.
  const sim::hw::WavData* play = nullptr;
  std::string playName;
  // Asked once the rate is known, before buffers are made: a refusal of what feeds the inputs, or empty.
  std::function<std::string(double sampleRate)> refuseAtRate;
  bool realTime = false;  // the machine runs on the real clock: switches are also timed on the wall clock
  uint32_t waitMs = 0;  // for the switches, on the machine clock; 0: twice their length and a second
};

struct AsioHostReport {
  std::string failedStep;  // empty when the whole sequence ran
  std::string fileError;   // the play file could not be read or does not suit the stream: one line
  std::vector<std::string> warnings;  // one line each
  ASIOError failedResult = ASE_OK;
  std::string driverName;
  int32_t driverVersion = 0;
  int32_t inputChannels = 0, outputChannels = 0;
  int32_t minSize = 0, maxSize = 0, preferredSize = 0, granularity = 0;
  int32_t inputLatency = 0, outputLatency = 0;
  double sampleRate = 0;
  std::vector<double> sampleRates;  // of the HD Audio rates, those the driver can take
  std::vector<ASIOChannelInfo> channels;  // outputs, then inputs
  int32_t clockSources = 0;
  std::string clockName;
  int switches = 0;
  int missedSwitches = 0;  // a repeated index or a sample position that did not grow by one buffer
  int lateSwitches = 0;    // real clock: more than one buffer after the wall time its position gives
  int resetRequests = 0;
  int rateChangedSwitches = 0;
  std::vector<int32_t> indices;      // of the first switches
  std::vector<uint64_t> positions;   // time-info sample positions of the first switches
  std::vector<std::vector<uint8_t>> recorded;  // per input channel, the samples of every switch
  uint32_t sampleBytes = 0;
  int32_t sampleType = 0;        // of the channels, as the host gets it
  uint32_t deviceSampleType = 0;  // set by a caller that read the device's setting; 0: not known
  int32_t bufferSize = 0;  // frames per half; the play file's first frame is this frame of the stream
  long long jackOffset = -1;  // set by the caller that recorded the jacks: frames from switch to jack

  std::string Summary() const;
};

// "44100 Hz, 16-bit, 1 channel" of a file's format (its valid bits).
std::string DescribePcm(const sim::hw::PcmFormat& format);

// The first driver registered under SOFTWARE\ASIO: its key name and class id.
bool FindAsioDriver(std::u16string* name, CLSID* clsid);

// CoCreateInstance of the class, asking for the class id as interface id; null on failure.
IASIO* CreateAsioDriverInstance(const CLSID& clsid);

// The whole sequence from init to disposeBuffers on `driver`; the caller releases it.
AsioHostReport RunAsioHost(IASIO* driver, const AsioHostOptions& options);
