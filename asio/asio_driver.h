// The ASIO driver object a host creates through COM: IASIO over the first opened instance of the
// driver's private ASIO interface.
#pragma once

#include <list>

#include "asio/asio_device.h"
#include "asio/unknown_base.h"
#include "platform/asio/iasio.h"
#include "platform/win32/module.h"

// {E76AB7C1-855F-48FF-8B92-A4EDFEDCAE83}; hosts also ask for it as the interface id.
inline constexpr CLSID CLSID_ASIO_DRIVER = {
    0xE76AB7C1, 0x855F, 0x48FF, {0x8B, 0x92, 0xA4, 0xED, 0xFE, 0xDC, 0xAE, 0x83}};

class CAsioDriver final : public CUnknownBase, public IASIO {
 public:
  explicit CAsioDriver(IUnknown* outer);
  ~CAsioDriver() override;

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT QueryInterface(REFIID iid, void** object) override { return OuterQueryInterface(iid, object); }
  ULONG AddRef() override { return OuterAddRef(); }
  ULONG Release() override { return OuterRelease(); }

  ASIOBool init(void* sysHandle) override;
  void getDriverName(char* name) override;
  int32_t getDriverVersion() override;
  void getErrorMessage(char* string) override;
  ASIOError start() override;
  ASIOError stop() override;
  ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) override;
  ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
  ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                          int32_t* granularity) override;
  ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
  ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
  ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
  ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) override;
  ASIOError setClockSource(int32_t reference) override;
  ASIOError getSamplePosition(ASIOSamples* samplePosition, ASIOTimeStamp* timeStamp) override;
  ASIOError getChannelInfo(ASIOChannelInfo* info) override;
  ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                          ASIOCallbacks* callbacks) override;
  ASIOError disposeBuffers() override;
  ASIOError controlPanel() override;
  ASIOError future(int32_t selector, void* opt) override;
  ASIOError outputReady() override;

 private:
  // ASE_InvalidParameter unless the channel lies in its direction's count, read anew from the driver.
  ASIOError CheckChannel(ASIOBool isInput, int32_t channel);

  double sampleRate_ = 44100.0;
  bool initialised_ = false;
  char errorText_[128] = {};
  std::list<CAsioDevice*> devices_;
  CAsioDevice* device_ = nullptr;
};

// The module's handle, stored by the entry point on process attach.
extern HINSTANCE g_hInst;

// The class template's creator: the new object's non-delegating unknown, or null.
INonDelegatingUnknown* CreateAsioDriver(IUnknown* outer, HRESULT* result);
