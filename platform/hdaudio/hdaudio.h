// The HD Audio bus driver's interface to a codec's function driver: the record that IRP_MN_QUERY_INTERFACE
// with GUID_HDAUDIO_BUS_INTERFACE fills, its routines and the records they take.
#pragma once

#include <cstddef>

#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/mdl.h"

// {D2EAF88B-AB18-41A8-B664-8D592167671B}
inline constexpr GUID GUID_HDAUDIO_BUS_INTERFACE = {
    0xD2EAF88B, 0xAB18, 0x41A8, {0xB6, 0x64, 0x8D, 0x59, 0x21, 0x67, 0x67, 0x1B}};

inline constexpr USHORT HDAUDIO_BUS_INTERFACE_VERSION = 0x0100;

// One codec command word: codec address 31..28, node 27..20, then a 12-bit verb with an 8-bit payload or
// a 4-bit verb with a 16-bit payload.
union HDAUDIO_CODEC_COMMAND {
  // Fields fill from the low bit up, so node 0x14, verb 0xF07 and payload 0x00 at address 0 give
  // Command 0x014F0700.
  struct {
    ULONG Data : 8;
    ULONG VerbId : 12;
    ULONG Node : 8;
    ULONG CodecAddress : 4;
  } Verb8;
  // The wider payload takes the low half of the word and leaves four bits for the verb: node 0x02,
  // verb 0xB and payload 0xA000 give 0x002BA000.
  struct {
    ULONG Data : 16;
    ULONG VerbId : 4;
    ULONG Node : 8;
    ULONG CodecAddress : 4;
  } Verb16;
  // The same 32 bits as one number, for callers that compose a command with shifts instead of
  // filling the fields.
  ULONG Command;
};

struct HDAUDIO_CODEC_RESPONSE {
  // An unsolicited response is routed by its tag, Response >> 26, so a callback registered under
  // tag 5 belongs to values from 0x14000000 to 0x17FFFFFF.
  ULONG Response;     // for an unsolicited response: tag 31..26, sub-tag 25..21
  ULONG SDataIn : 4;  // the codec's address
  ULONG IsUnsolicitedResponse : 1;
  ULONG Reserved : 25;
  ULONG HasFifoOverrun : 1;
  // Check this as well as the status of the transfer: a command sent to an address without a codec
  // completes with STATUS_SUCCESS and leaves this bit 0.
  ULONG IsValid : 1;  // 0: the codec did not answer
};
using PHDAUDIO_CODEC_RESPONSE = HDAUDIO_CODEC_RESPONSE*;

// The caller fills Output and the bus fills Input. With a completion callback the answers arrive
// later, so the array has to stay alive until the callback has run.
struct HDAUDIO_CODEC_TRANSFER {
  HDAUDIO_CODEC_COMMAND Output;
  HDAUDIO_CODEC_RESPONSE Input;
};
using PHDAUDIO_CODEC_TRANSFER = HDAUDIO_CODEC_TRANSFER*;

struct HDAUDIO_STREAM_FORMAT {
  ULONG SampleRate;
  // The sample's own bits, as against ContainerSize, the bits it occupies in memory. A frame takes
  // ContainerSize / 8 * NumberOfChannels bytes, so 16-bit stereo is 4 bytes and runs at 192000
  // bytes a second at 48 kHz. 24-bit samples need a 32-bit container; a container of 24 is
  // refused.
  USHORT ValidBitsPerSample;
  USHORT ContainerSize;
  USHORT NumberOfChannels;
};
using PHDAUDIO_STREAM_FORMAT = HDAUDIO_STREAM_FORMAT*;

// The 16-bit stream format word that the converters are programmed with (verb 2): bits 3..0 channels - 1,
// 6..4 sample size, 14..8 rate (divisor, multiplier, base), 15 non-PCM.
union HDAUDIO_CONVERTER_FORMAT {
  // 48 kHz, 16-bit stereo is 0x0011: channels - 1 is 1, the size code for 16 bits is 1 and the
  // rate bits are 0. Setting bit 8 divides that rate by two.
  struct {
    USHORT NumberOfChannels : 4;
    USHORT BitsPerSample : 3;
    USHORT Reserved : 1;
    USHORT SampleRate : 7;
    USHORT StreamType : 1;
  };
  USHORT ConverterFormat;
};
using PHDAUDIO_CONVERTER_FORMAT = HDAUDIO_CONVERTER_FORMAT*;

// Stop and pause are one value, so a switch cannot have a case for both and a state read back
// cannot tell them apart. RunState is reached through this middle state, not straight from
// ResetState.
enum HDAUDIO_STREAM_STATE { ResetState = 0, StopState = 1, PauseState = 1, RunState = 2 };

struct HDAUDIO_DEVICE_INFORMATION {
  USHORT Size;  // set by the caller
  USHORT DeviceVersion;
  USHORT DriverVersion;
  USHORT CodecsDetected;
  BOOLEAN IsStripingSupported;
};
using PHDAUDIO_DEVICE_INFORMATION = HDAUDIO_DEVICE_INFORMATION*;

using PHDAUDIO_TRANSFER_COMPLETE_CALLBACK = void (*)(PHDAUDIO_CODEC_TRANSFER Transfers, PVOID Context);
using PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK = void (*)(HDAUDIO_CODEC_RESPONSE Response, PVOID Context);

using PINTERFACE_REFERENCE = void (*)(PVOID Context);
using PINTERFACE_DEREFERENCE = void (*)(PVOID Context);

using PTRANSFER_CODEC_VERBS = NTSTATUS (*)(PVOID Context, ULONG Count, PHDAUDIO_CODEC_TRANSFER CodecTransfer,
                                           PHDAUDIO_TRANSFER_COMPLETE_CALLBACK Callback,
                                           PVOID CallbackContext);
using PALLOCATE_CAPTURE_DMA_ENGINE = NTSTATUS (*)(PVOID Context, UCHAR CodecAddress,
                                                  PHDAUDIO_STREAM_FORMAT StreamFormat, PHANDLE Handle,
                                                  PHDAUDIO_CONVERTER_FORMAT ConverterFormat);
using PALLOCATE_RENDER_DMA_ENGINE = NTSTATUS (*)(PVOID Context, PHDAUDIO_STREAM_FORMAT StreamFormat,
                                                 BOOLEAN Stripe, PHANDLE Handle,
                                                 PHDAUDIO_CONVERTER_FORMAT ConverterFormat);
using PCHANGE_BANDWIDTH_ALLOCATION = NTSTATUS (*)(PVOID Context, HANDLE Handle,
                                                  PHDAUDIO_STREAM_FORMAT StreamFormat,
                                                  PHDAUDIO_CONVERTER_FORMAT ConverterFormat);
using PALLOCATE_DMA_BUFFER = NTSTATUS (*)(PVOID Context, HANDLE Handle, SIZE_T RequestedBufferSize,
                                          PMDL* BufferMdl, PSIZE_T AllocatedBufferSize, PUCHAR StreamId,
                                          PULONG FifoSize);
using PFREE_DMA_BUFFER = NTSTATUS (*)(PVOID Context, HANDLE Handle);
using PFREE_DMA_ENGINE = NTSTATUS (*)(PVOID Context, HANDLE Handle);
using PSET_DMA_ENGINE_STATE = NTSTATUS (*)(PVOID Context, HDAUDIO_STREAM_STATE StreamState,
                                           ULONG NumberOfHandles, PHANDLE Handles);
using PGET_WALL_CLOCK_REGISTER = void (*)(PVOID Context, PULONG* Wallclock);
using PGET_LINK_POSITION_REGISTER = NTSTATUS (*)(PVOID Context, HANDLE Handle, PULONG* Position);
using PREGISTER_EVENT_CALLBACK = NTSTATUS (*)(PVOID Context, PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK Routine,
                                              PVOID CallbackContext, PUCHAR Tag);
using PUNREGISTER_EVENT_CALLBACK = NTSTATUS (*)(PVOID Context, UCHAR Tag);
using PGET_DEVICE_INFORMATION = NTSTATUS (*)(PVOID Context, PHDAUDIO_DEVICE_INFORMATION DeviceInformation);
using PGET_RESOURCE_INFORMATION = void (*)(PVOID Context, PUCHAR CodecAddress, PUCHAR FunctionGroupStartNode);

// The order of the members is the binary contract between driver and bus. Context identifies the
// codec's function and has to be passed back as the first argument of the routines.
struct HDAUDIO_BUS_INTERFACE {
  USHORT Size;
  USHORT Version;
  PVOID Context;
  PINTERFACE_REFERENCE InterfaceReference;
  PINTERFACE_DEREFERENCE InterfaceDereference;
  PTRANSFER_CODEC_VERBS TransferCodecVerbs;
  PALLOCATE_CAPTURE_DMA_ENGINE AllocateCaptureDmaEngine;
  PALLOCATE_RENDER_DMA_ENGINE AllocateRenderDmaEngine;
  PCHANGE_BANDWIDTH_ALLOCATION ChangeBandwidthAllocation;
  PALLOCATE_DMA_BUFFER AllocateDmaBuffer;
  PFREE_DMA_BUFFER FreeDmaBuffer;
  PFREE_DMA_ENGINE FreeDmaEngine;
  PSET_DMA_ENGINE_STATE SetDmaEngineState;
  PGET_WALL_CLOCK_REGISTER GetWallClockRegister;
  PGET_LINK_POSITION_REGISTER GetLinkPositionRegister;
  PREGISTER_EVENT_CALLBACK RegisterEventCallback;
  PUNREGISTER_EVENT_CALLBACK UnregisterEventCallback;
  PGET_DEVICE_INFORMATION GetDeviceInformation;
  PGET_RESOURCE_INFORMATION GetResourceInformation;
};
using PHDAUDIO_BUS_INTERFACE = HDAUDIO_BUS_INTERFACE*;

// Guards against a compiler that packs the bit fields differently, which would shift nodes and
// verbs within the word.
static_assert(sizeof(HDAUDIO_CODEC_COMMAND) == 4);
static_assert(sizeof(HDAUDIO_CODEC_RESPONSE) == 8);
static_assert(sizeof(HDAUDIO_CONVERTER_FORMAT) == 2);
// With 8-byte pointers, two USHORTs and padding take 8 bytes, Context ends at 0x10, and sixteen
// routine pointers bring the record to 0x90.
static_assert(sizeof(HDAUDIO_BUS_INTERFACE) == 0x90);
// Fails if a member is added, dropped or resized ahead of this one; the next check does the same
// for the last routine.
static_assert(offsetof(HDAUDIO_BUS_INTERFACE, TransferCodecVerbs) == 0x20);
static_assert(offsetof(HDAUDIO_BUS_INTERFACE, GetResourceInformation) == 0x88);
