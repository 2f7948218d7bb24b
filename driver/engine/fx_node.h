// The two interfaces through which the nodes of the engine's graph talk to their neighbours. A consumer
// pulls blocks of float audio from a producer through the producer's pull interface; a producer starts,
// stops and services its consumer through the consumer's node interface.
//
// Slots are numbered from 0 (the three IFxUnknown operations); the methods below stand in slot order and
// the placeholders keep the numbering. Unsupported pull operations answer STATUS_NOT_IMPLEMENTED,
// unsupported node operations E_NOTIMPL.
//
// Pulls hand over channel pairs: a pair is two lines of `frames` floats and a data flag. A flag of 1 says
// the caller's lines already hold data (the producer adds), 0 that they do not (the producer copies);
// after a pull that delivered the pair the producer sets it to 1. A producer with nothing for a pair
// leaves the pair and its flag alone.
#pragma once

#include "driver/engine/fx_unknown.h"
#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

// {08806A00-5E38-11D4-AF01-0050044F07BE}
inline constexpr IID IID_IFxPull = {
    0x08806A00, 0x5E38, 0x11D4, {0xAF, 0x01, 0x00, 0x50, 0x04, 0x4F, 0x07, 0xBE}};
// {B9FF62A2-C1BC-11D2-8E38-00A0C99CFEB4}
inline constexpr IID IID_IFxNode = {
    0xB9FF62A2, 0xC1BC, 0x11D2, {0x8E, 0x38, 0x00, 0xA0, 0xC9, 0x9C, 0xFE, 0xB4}};
// {C42F8E00-6C63-11D4-AF01-0050044F07BE}: the channel-volume identifier of voices and nodes.
inline constexpr IID IID_IFxChannelVolume = {
    0xC42F8E00, 0x6C63, 0x11D4, {0xAF, 0x01, 0x00, 0x50, 0x04, 0x4F, 0x07, 0xBE}};

class IFxNode;

class IFxPull : public IFxUnknown {
 public:
  virtual NTSTATUS Reserved3() { return STATUS_NOT_IMPLEMENTED; }
  // Slot 4: a consumer is stored with a reference; null releases and clears it.
  virtual NTSTATUS Connect(IFxNode* consumer) { return STATUS_NOT_IMPLEMENTED; }
  virtual NTSTATUS Reserved5() { return STATUS_NOT_IMPLEMENTED; }
  // Slot 6: copies the front pair's block into two lines.
  virtual NTSTATUS ReadFrontPair(float* left, float* right) { return STATUS_NOT_IMPLEMENTED; }
  virtual NTSTATUS Reserved7() { return STATUS_NOT_IMPLEMENTED; }
  virtual NTSTATUS Reserved8() { return STATUS_NOT_IMPLEMENTED; }
  // Slot 9: the front pair.
  virtual NTSTATUS PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG firstPass) {
    return STATUS_NOT_IMPLEMENTED;
  }
  // Slot 10: front pair, back pair.
  virtual NTSTATUS PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float* backLeft,
                            float* backRight, ULONG* backFlag, ULONG frames, ULONG firstPass) {
    return STATUS_NOT_IMPLEMENTED;
  }
  virtual NTSTATUS Reserved11() { return STATUS_NOT_IMPLEMENTED; }
  virtual NTSTATUS Reserved12() { return STATUS_NOT_IMPLEMENTED; }
  // Slot 13: the render node's render entry: one block into `buffer` (a ring of `bufferBytes`) at
  // *writePosition, which moves past it, wrapping at the ring's end.
  virtual NTSTATUS Render(void* buffer, ULONG bufferBytes, ULONG* writePosition) {
    return STATUS_NOT_IMPLEMENTED;
  }
  virtual NTSTATUS Reserved14() { return STATUS_NOT_IMPLEMENTED; }
  virtual NTSTATUS Reserved15() { return STATUS_NOT_IMPLEMENTED; }
  // Slots 16, 17 and 22: further entries with the arguments of slot 13; the render node renders through
  // all of them.
  virtual NTSTATUS Render16(void* buffer, ULONG bufferBytes, ULONG* writePosition) {
    return STATUS_NOT_IMPLEMENTED;
  }
  virtual NTSTATUS Render17(void* buffer, ULONG bufferBytes, ULONG* writePosition) {
    return STATUS_NOT_IMPLEMENTED;
  }
  virtual NTSTATUS Reserved18() { return STATUS_NOT_IMPLEMENTED; }
  virtual NTSTATUS Reserved19() { return STATUS_NOT_IMPLEMENTED; }
  // Slot 20: front pair, centre and LFE, back pair.
  virtual NTSTATUS PullSix(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float* lfe,
                           ULONG* centreFlag, float* backLeft, float* backRight, ULONG* backFlag,
                           ULONG frames, ULONG firstPass) {
    return STATUS_NOT_IMPLEMENTED;
  }
  // Slot 21: as slot 20, then the side pair.
  virtual NTSTATUS PullEight(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float* lfe,
                             ULONG* centreFlag, float* backLeft, float* backRight, ULONG* backFlag,
                             float* sideLeft, float* sideRight, ULONG* sideFlag, ULONG frames,
                             ULONG firstPass) {
    return STATUS_NOT_IMPLEMENTED;
  }
  virtual NTSTATUS Render22(void* buffer, ULONG bufferBytes, ULONG* writePosition) {
    return STATUS_NOT_IMPLEMENTED;
  }
  virtual NTSTATUS Reserved23() { return STATUS_NOT_IMPLEMENTED; }
  // Slots 24 and 25: copies into lines given in internal channel order (front left, front right, back
  // left, back right, centre, LFE, then side left and side right for eight).
  virtual NTSTATUS PullSixList(float* const* lines, ULONG frames) { return STATUS_NOT_IMPLEMENTED; }
  virtual NTSTATUS PullEightList(float* const* lines, ULONG frames) { return STATUS_NOT_IMPLEMENTED; }

 protected:
  ~IFxPull() = default;
};

// What a status query reports; the first word is the number of frames queued.
struct FxNodeStatus {
  ULONG queuedFrames;
  ULONG reserved[3];
};

class IFxNode : public IFxUnknown {
 public:
  virtual HRESULT Start() { return E_NOTIMPL; }    // slot 3
  virtual HRESULT Stop() { return E_NOTIMPL; }     // slot 4
  virtual HRESULT Process() { return E_NOTIMPL; }  // slot 5: one period
  virtual HRESULT Reserved6() { return E_NOTIMPL; }
  virtual HRESULT Reserved7() { return E_NOTIMPL; }
  virtual HRESULT QueryStatus(FxNodeStatus* status) { return E_NOTIMPL; }  // slot 8
  virtual HRESULT SetWriteLead(ULONG frames) { return E_NOTIMPL; }         // slot 9
  virtual HRESULT Reserved10() { return E_NOTIMPL; }
  virtual HRESULT Reserved11() { return E_NOTIMPL; }
  // Slot 12: non-zero when a block of `frames` fits.
  virtual ULONG QueryRoom(ULONG frames) { return 0; }

 protected:
  ~IFxNode() = default;
};
