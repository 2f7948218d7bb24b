/*
 * Writes tagged diagnostic lines to a per-process text file and gives ids readable names for them.
 * HookLog asks HookLogWants whether the tag is enabled, formats into a fixed buffer, builds the
 * path with HookLogPath, then opens, appends and closes. All of it reads HookSettings and
 * g_processName, so nothing useful is logged until those are loaded. GuidToName is independent of
 * the switches and answers from a table, or spells the id out.
 */
#include "hookdll/hook_log.h"

#include <cstdarg>
#include <cstring>

#include "hookdll/hook_state.h"
#include "platform/base/format.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/crt_stdio.h"

namespace {

// The length of a bracketed tag such as [HKD] or [FOC], which each format string must begin with
// to be filtered properly.
constexpr size_t kTagLength = 5;

// {4FF53B81-1CE0-11D3-AAB8-00A0C95949D5}
constexpr CLSID CLSID_EAXDirectSound = {0x4FF53B81, 0x1CE0, 0x11D3, {0xAA, 0xB8, 0x00, 0xA0, 0xC9, 0x59, 0x49, 0xD5}};
// {CA503B60-B176-11D4-A094-D0C0BF3A560C}
constexpr CLSID CLSID_EAXDirectSound8 = {0xCA503B60, 0xB176, 0x11D4, {0xA0, 0x94, 0xD0, 0xC0, 0xBF, 0x3A, 0x56, 0x0C}};
constexpr GUID GUID_NULL = {};

// Holds pointers only, so the id and the text must both outlive the table; the entries use
// constants and literals.
struct GuidName {
  const GUID* guid;
  const char* name;
};

// Looked up in this order; the first equal entry names the id.
const GuidName kGuidNames[] = {
    {&GUID_NULL, "GUID_NULL"},
    {&IID_IDirectSound3DBuffer, "IID_IDirectSound3DBuffer"},
    {&IID_IDirectSound, "IID_IDirectSound"},
    {&IID_IDirectSound8, "IID_IDirectSound8"},
    {&IID_IDirectSoundCapture, "IID_IDirectSoundCapture"},
    {&IID_IDirectSoundFullDuplex, "IID_IDirectSoundFullDuplex"},
    {&IID_IDirectSound3DListener, "IID_IDirectSound3DListener"},
    {&IID_IKsPropertySet, "IID_IKsPropertySet"},
    {&IID_IDirectSoundBuffer, "IID_IDirectSoundBuffer"},
    {&IID_IDirectSoundBuffer8, "IID_IDirectSoundBuffer8"},
    {&IID_IDirectSoundNotify, "IID_IDirectSoundNotify"},
    {&DSPROPSETID_EAX20_ListenerProperties, "DSPROPSETID_EAX20_ListenerProperties"},
    {&DSPROPSETID_EAX20_BufferProperties, "DSPROPSETID_EAX20_BufferProperties"},
    {&DSPROPSETID_EAX_ReverbProperties, "DSPROPSETID_EAX_ReverbProperties"},
    {&DSPROPSETID_EAXBUFFER_ReverbProperties, "DSPROPSETID_EAXBUFFER_ReverbProperties"},
    {&EAXPROPERTYID_EAX40_Context, "EAXPROPERTYID_EAX40_Context"},
    {&EAXPROPERTYID_EAX50_Context, "EAXPROPERTYID_EAX50_Context"},
    {&EAXPROPERTYID_EAX50_FXSlot0, "EAXPROPERTYID_EAX50_FXSlot0"},
    {&EAXPROPERTYID_EAX50_FXSlot1, "EAXPROPERTYID_EAX50_FXSlot1"},
    {&EAXPROPERTYID_EAX50_FXSlot2, "EAXPROPERTYID_EAX50_FXSlot2"},
    {&EAXPROPERTYID_EAX50_FXSlot3, "EAXPROPERTYID_EAX50_FXSlot3"},
    {&EAXPROPERTYID_EAX40_FXSlot0, "EAXPROPERTYID_EAX40_FXSlot0"},
    {&EAXPROPERTYID_EAX40_FXSlot1, "EAXPROPERTYID_EAX40_FXSlot1"},
    {&EAXPROPERTYID_EAX40_FXSlot2, "EAXPROPERTYID_EAX40_FXSlot2"},
    {&EAXPROPERTYID_EAX40_FXSlot3, "EAXPROPERTYID_EAX40_FXSlot3"},
    {&EAXPROPERTYID_EAX50_Source, "EAXPROPERTYID_EAX50_Source"},
    {&EAXPROPERTYID_EAX40_Source, "EAXPROPERTYID_EAX40_Source"},
    {&DSPROPSETID_EAX3_ListenerProperties, "DSPROPSETID_EAX3_ListenerProperties"},
    {&DSPROPSETID_EAX3_BufferProperties, "DSPROPSETID_EAX3_BufferProperties"},
    {&I3DL2_ListenerProperties, "I3DL2_ListenerProperties"},
    {&I3DL2_BufferProperties, "I3DL2_BufferProperties"},
    {&PROPSETID_VoiceManager, "PROPSETID_VoiceManager"},
    {&CLSID_EAXDirectSound, "CLSID_EAXDirectSound"},
    {&CLSID_EAXDirectSound8, "CLSID_EAXDirectSound8"},
    {&CLSID_DirectSound, "CLSID_DirectSound"},
    {&CLSID_DirectSound8, "CLSID_DirectSound8"},
};

// One per thread, so that a thread never reads a name another thread wrote.
thread_local char t_guidName[260];

// Turns a variable argument list into the va_list that the formatter takes.
void FormatInto(char* buffer, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  sim::FormatNarrow(buffer, capacity, format, args);
  va_end(args);
}

}  // namespace

bool HookLogWants(const char* tag) {
  if (!HookSettings.LogAPITable[0]) return false;
  // One byte longer than the tag and zeroed, so the copy is terminated even when strncpy fills all
  // five characters.
  char key[kTagLength + 1] = {};
  std::strncpy(key, tag, kTagLength);
  // A plain substring search, so the table needs no separators: "[HKD][FOC]" enables both tags.
  // The match is case-sensitive.
  if (!std::strstr(HookSettings.LogAPITable, key)) return false;
  return HookSettings.LogToFile != FALSE;
}

// Each piece is appended until 255 characters are used, leaving a byte for the terminator. A
// prefix of C:\Logs and a process named game give C:\Logs\HookLog_game.txt; an overlong prefix
// cuts off the end of the name, extension included.
void HookLogPath(char (&path)[256]) {
  char* end = path;
  auto append = [&](const char* text) {
    while (*text && end < path + sizeof path - 1) *end++ = *text++;
  };
  append(HookSettings.LogFilePrefix);
  append("\\HookLog_");
  append(g_processName);
  append(".txt");
  *end = '\0';
}

void HookLog(const char* format, ...) {
  // Tested before any formatting or file access, so a disabled line costs just the string search.
  if (!HookLogWants(format)) return;
  // Formatted before the file is opened, and cut at 255 characters.
  char message[256];
  va_list args;
  va_start(args, format);
  sim::FormatNarrow(message, sizeof message, format, args);
  va_end(args);
  char path[256];
  HookLogPath(path);
  // Append mode creates the file when it's absent and keeps earlier lines. Closing it after each
  // line means that a process that dies suddenly loses none already written. If the open fails,
  // the line is dropped.
  ucrt::FILE* file = ucrt::fopen(path, "a+");
  if (!file) return;
  ucrt::fwrite(message, 1, std::strlen(message), file);
  ucrt::fclose(file);
}

// Every answer is written to the same per-thread buffer, so two calls among one statement's
// arguments would both show the same name. Copy the text to keep it.
const char* GuidToName(const GUID* guid) {
  if (!guid) {
    std::strcpy(t_guidName, "NULL");
    return t_guidName;
  }
  for (const GuidName& entry : kGuidNames) {
    if (*entry.guid == *guid) {
      std::strcpy(t_guidName, entry.name);
      return t_guidName;
    }
  }
  // An id not in the table is spelled in braces as 8-4-4-4-12 hex digits, 38 characters in all.
  // IsDigitalOut relies on this form to build its registry path.
  FormatInto(t_guidName, sizeof t_guidName, "{%0.8X-%0.4X-%0.4X-%0.2X%0.2X-%0.2X%0.2X%0.2X%0.2X%0.2X%0.2X}",
             guid->Data1, guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1], guid->Data4[2],
             guid->Data4[3], guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
  return t_guidName;
}
