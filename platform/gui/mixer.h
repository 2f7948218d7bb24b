// The mixer devices of the multimedia API, as far as windows hear of their controls: one mixer per card
// (a physical device with a present KSCATEGORY_AUDIO interface), in the order the cards' interfaces were
// registered. A mixer opened with CALLBACK_WINDOW gets MM_MIXM_CONTROL_CHANGE (wParam the mixer's handle,
// lParam the control's id, the node's number in its filter) whenever a volume or mute node of its card is
// set, by whichever client sets it.
#pragma once

#include "platform/gui/user_types.h"
#include "platform/win32/mmsystem.h"

struct HMIXER__;
using HMIXER = HMIXER__*;
using LPHMIXER = HMIXER*;
using MMVERSION = UINT;

inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;

inline constexpr DWORD CALLBACK_NULL = 0x00000000;
inline constexpr DWORD CALLBACK_WINDOW = 0x00010000;
inline constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
inline constexpr DWORD MIXER_OBJECTF_MIXER = 0x00000000;

inline constexpr UINT MM_MIXM_LINE_CHANGE = 0x03D0;
inline constexpr UINT MM_MIXM_CONTROL_CHANGE = 0x03D1;

inline constexpr int MAXPNAMELEN = 32;

struct MIXERCAPSW {
  WORD wMid;  // the card's vendor id
  WORD wPid;  // the card's device id
  MMVERSION vDriverVersion;
  WCHAR szPname[MAXPNAMELEN];  // the card's first hardware id, cut to fit
  DWORD fdwSupport;
  DWORD cDestinations;  // the card's present KSCATEGORY_AUDIO interfaces
};
using LPMIXERCAPSW = MIXERCAPSW*;

UINT mixerGetNumDevs();
// `callback` is a window for CALLBACK_WINDOW (else MMSYSERR_INVALPARAM), unused for CALLBACK_NULL; other
// callback kinds give MMSYSERR_INVALFLAG. A device id past the last: MMSYSERR_BADDEVICEID. The handle is
// the calling process's and is closed with it.
MMRESULT mixerOpen(LPHMIXER mixer, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
// `device` is a device id or an open mixer's handle; at most `size` bytes of the record are written.
MMRESULT mixerGetDevCapsW(UINT_PTR device, LPMIXERCAPSW caps, UINT size);
MMRESULT mixerClose(HMIXER mixer);
