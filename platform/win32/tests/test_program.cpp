// A program image for the process tests. Its first argument says what it does; it answers with its exit
// code and writes what it saw below C:\out.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/dsound/dsound.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/format_message.h"
#include "platform/win32/module.h"
#include "platform/win32/process_images.h"
#include "platform/win32/registry.h"
#include "platform/win32/shell.h"
#include "platform/win32/show_commands.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_info.h"
#include "platform/win32/thread.h"

namespace {

// Main picks one behaviour by the first argument and returns a result that becomes the exit code.
// What does not fit into a number goes to files through WriteOut or to the debug output. Some
// modes never reach the end of Main, because they exit from deeper calls, run until killed or
// fault on purpose.
int g_starts = 0;  // one per instance of the image

// Writes the bare UTF-16 units, with no byte order mark and no terminator, and replaces an earlier
// file of that name. The folder must already exist, as CreateFileW makes none.
void WriteOut(const char16_t* name, const std::u16string& text) {
  const std::u16string path = std::u16string(u"C:\\out\\") + name;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(char16_t)), &written, nullptr);
  CloseHandle(file);
}

std::u16string Decimal(int value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Recurses so that ExitProcess is called with several frames still on the stack; it must end the
// program without any of them returning.
[[noreturn]] void ExitFromDeepInside(int depth, UINT code) {
  if (depth == 0) ExitProcess(code);
  ExitFromDeepInside(depth - 1, code);
}

// A 1 kHz tone through the machine's DirectSound for `ms` milliseconds, left playing.
void PlayToneFor(DWORD ms) {
  HMODULE dsound = LoadLibraryW(u"dsound.dll");
  auto create = dsound ? reinterpret_cast<LPFNDIRECTSOUNDCREATE8>(GetProcAddress(dsound, "DirectSoundCreate8")) : nullptr;
  IDirectSound8* ds = nullptr;
  if (!create || FAILED(create(nullptr, &ds, nullptr))) return;
  ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
  constexpr DWORD kRate = 48000;
  // One 16-bit channel makes 2 bytes a frame, so a second takes 48000 * 2 = 96000 bytes.
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
  // The buffer holds exactly one second. That is 1000 whole cycles of the tone, so the loop joins
  // without a jump.
  DSBUFFERDESC desc{sizeof(desc), DSBCAPS_GLOBALFOCUS, kRate * 2, 0, &format, {}};
  IDirectSoundBuffer* buffer = nullptr;
  if (FAILED(ds->CreateSoundBuffer(&desc, &buffer, nullptr))) return;
  void* samples = nullptr;
  DWORD bytes = 0;
  if (SUCCEEDED(buffer->Lock(0, 0, &samples, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER))) {
    // A cycle spans 48000 / 1000 = 48 samples: n = 12 lies at the positive peak near 8000, n = 36
    // at the negative one.
    for (DWORD n = 0; n < bytes / 2; ++n)
      static_cast<SHORT*>(samples)[n] = static_cast<SHORT>(8000 * std::sin(2 * 3.14159265358979 * 1000 * n / kRate));
    buffer->Unlock(samples, bytes, nullptr, 0);
  }
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  Sleep(ms);
}

int Main(HINSTANCE, HINSTANCE, LPWSTR arguments, int show) {
  ++g_starts;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const std::u16string mode = argc > 1 ? argv[1] : u"";
  int result = 0;
  if (mode == u"args") {
    std::u16string joined;
    // The bar after each argument shows where it ends, even an empty one. For "args a b" the text
    // is "a|b|" and the exit code 4, since argc also counts the program and the mode.
    for (int i = 2; i < argc; ++i) joined += std::u16string(argv[i]) + u"|";
    WriteOut(u"args.txt", joined);
    WriteOut(u"tail.txt", arguments);
    result = argc;
  } else if (mode == u"globals") {
    // Stays alive for a while so that instances can overlap. Each should still answer 1, as
    // g_starts is not shared between them.
    Sleep(100);
    result = g_starts;
  } else if (mode == u"wow") {
    BOOL wow = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow);
    result = wow ? 1 : 0;
  } else if (mode == u"exit") {
    UINT code = 0;
    // Reads decimal digits up to the first other character: "37" gives 3, then 3 * 10 + 7 = 37. A
    // missing argument gives 0.
    for (const char16_t* digit = argc > 2 ? argv[2] : u""; *digit >= u'0' && *digit <= u'9'; ++digit)
      code = code * 10 + static_cast<UINT>(*digit - u'0');
    // Freed here because the next call does not return to the LocalFree at the end.
    LocalFree(argv);
    ExitFromDeepInside(3, code);
  } else if (mode == u"exit-from-thread") {
    HANDLE thread = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { ExitProcess(11); }, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    result = 3;  // the first ExitProcess decides
  } else if (mode == u"leave") {
    // Neither this file handle nor the event below is closed; both are left for the end of the
    // process.
    CreateFileW(u"C:\\out\\held.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CreateEventW(nullptr, TRUE, FALSE, nullptr);
    result = 5;
  } else if (mode == u"where") {
    WCHAR path[MAX_PATH];
    WCHAR folder[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    GetCurrentDirectoryW(MAX_PATH, folder);
    WriteOut(u"where.txt", std::u16string(path) + u"|" + folder + u"|" + (IsUserAnAdmin() ? u"admin" : u"user"));
    result = show;
  } else if (mode == u"set-and-stay" && argc > 3) {  // a user setting, then it runs until killed
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\RvTestProgram", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    const std::u16string value = argv[3];
    // The size of a REG_SZ value is in bytes and includes the terminator: a value of two
    // characters takes (2 + 1) * 2 = 6.
    RegSetValueExW(key, argv[2], 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    // Sent only after the key is closed, so whoever sees this line can rely on the value being
    // set.
    OutputDebugStringW(u"set\n");
    for (;;) Sleep(1000);
  } else if (mode == u"fault" && argc > 2) {  // its own fault: "access" (a field of a null pointer), "throw" or
                                             // "abort"; "...-in-thread" on a second thread, waited for;
                                             // "...-after-sound" after 300 ms of a tone
    OutputDebugStringW(u"about to fault\n");
    // Static because the lambda below serves as a thread procedure and so cannot capture a local.
    static std::u16string how;
    how = argv[2];
    const std::u16string inThread = u"-in-thread";
    auto fault = [](LPVOID) -> DWORD {
      // Volatile keeps the compiler from seeing the constant address and dropping or changing the
      // faulting store.
      volatile std::uintptr_t field = 16;  // its offset in a record reached through a null pointer
      if (how.starts_with(u"access")) *reinterpret_cast<volatile int*>(field) = 1;
      if (how.starts_with(u"throw")) throw std::runtime_error("nobody catches this");
      if (how.starts_with(u"abort")) std::abort();
      return 0;
    };
    if (how.ends_with(u"-after-sound")) PlayToneFor(300);
    if (how.ends_with(inThread)) {
      HANDLE thread = CreateThread(nullptr, 0, fault, nullptr, 0, nullptr);
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    } else {
      fault(nullptr);
    }
  } else if (mode == u"load") {  // each module named: where it was found, else the error; exits with the last
    for (int i = 2; i < argc; ++i) {
      HMODULE module = LoadLibraryW(argv[i]);
      // The error is read straight after the load, before another call can replace it. A later
      // module overwrites the result, so a failure followed by a success exits with 0.
      result = module ? 0 : int(GetLastError());
      WCHAR path[MAX_PATH] = u"";
      if (module) GetModuleFileNameW(module, path, MAX_PATH);
      const std::u16string line = u"load " + std::u16string(argv[i]) + u": " +
                                  (module ? std::u16string(path) : u"null, error " + Decimal(result)) + u"\n";
      OutputDebugStringW(line.c_str());
    }
  } else if (mode == u"open" && argc > 2) {  // the shell opens the named program, and this one ends at once
    // ShellExecuteW returns a number posing as a handle: values above 32 mean success, lower ones
    // are errors.
    result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, argv[2], nullptr, nullptr, SW_SHOWNORMAL)) > 32 ? 0 : 1;
  }
  LocalFree(argv);
  return result;
}

}  // namespace

RV_PROGRAM_IMAGE(Main, RV_TEST_PROGRAM_32BIT, RV_TEST_PROGRAM_ADMIN);
