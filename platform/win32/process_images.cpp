/*
 * Starts program images as simulated processes, follows them to their exit, and installs files at
 * Windows paths. CreateProcessW builds a ProgramRecord, enters it in two maps and starts
 * ProgramMain on a new thread, which runs the entry point and passes the exit code to EndProgram;
 * that tears the process down and signals the end object behind the caller's handle. One map finds
 * the record by process while the program runs, the other by end object until that object is
 * deleted. ExitProcess and faults leave their code in the record for ProgramMain to pick up.
 */
#include "platform/win32/process_images.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/base/fault.h"
#include "platform/base/wstring.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/io.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/thread.h"
#include "platform/machine/atomic_file.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/format_message.h"
#include "platform/win32/module_instances.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"
#include "platform/win32/program_faults.h"
#include "platform/win32/system_info.h"
#include "platform/win32/thread.h"

namespace {

const HANDLE kCurrentProcessPseudoHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

// What a process handle of CreateProcessW refers to: an event-shaped object that is signalled at the end.
struct ProcessEndObject {
  // Stays at the start of the body: the object is created with the event type, so a wait on the
  // handle takes the body itself for a KEVENT.
  KEVENT ended;
};

// Shared by both maps, the main thread and whoever has looked it up. It outlives the program while
// a process handle is open, which is how GetExitCodeProcess can still answer after the end.
struct ProgramRecord {
  PEPROCESS process = nullptr;  // referenced while the record lives
  std::u16string imagePath;
  std::u16string commandLine;
  void* instance = nullptr;
  // Points into the loaded instance, so it is usable only until EndProgram closes that instance.
  const sim::ProgramImage* image = nullptr;
  int show = SW_SHOWNORMAL;
  std::atomic<DWORD> exitCode{STILL_ACTIVE};  // published at the end
  std::atomic<bool> exitRequested{false};     // ExitProcess came first, with this code
  std::atomic<DWORD> requestedExitCode{0};
  // Holds a reference of the record's own from CreateProcessW until EndProgram has signalled it.
  PVOID endObject = nullptr;
  PETHREAD mainThread = nullptr;  // referenced
};

struct Programs {
  // Guards the maps and the flag below, not the fields of a record. It is not recursive, so it
  // must not be held where an object's last reference may go, since DeleteEndObject takes it, nor
  // around EndUserProcess, which reaches ForgetProcessCommandLine.
  std::mutex lock;
  std::map<PEPROCESS, std::shared_ptr<ProgramRecord>> running;
  std::map<PVOID, std::shared_ptr<ProgramRecord>> byEndObject;
  std::map<PEPROCESS, std::u16string> plainCommandLines;  // of processes not started from an image
  bool declineElevation = false;
};

// The instance is never destroyed, so threads and delete routines that still run while the host
// exits find the maps intact.
Programs& ThePrograms() {
  static Programs* programs = new Programs();
  return *programs;
}

// Runs when the last reference to an end object goes, that is after EndProgram has dropped the
// record's and the process handles are closed. It then gives up the process and thread references
// that the record held.
void DeleteEndObject(PVOID body) {
  std::shared_ptr<ProgramRecord> record;
  {
    Programs& programs = ThePrograms();
    std::lock_guard<std::mutex> guard(programs.lock);
    auto it = programs.byEndObject.find(body);
    if (it != programs.byEndObject.end()) {
      record = it->second;
      programs.byEndObject.erase(it);
    }
  }
  // Outside the lock, because dropping these references may delete the objects and run further
  // code.
  if (record) {
    ObDereferenceObject(record->process);
    if (record->mainThread) ObDereferenceObject(record->mainThread);
  }
}

// Finds programs that have not ended; EndProgram takes the entry out. The returned pointer keeps
// the record alive even if the program ends right after the lookup.
std::shared_ptr<ProgramRecord> RecordOfProcess(PEPROCESS process) {
  Programs& programs = ThePrograms();
  std::lock_guard<std::mutex> guard(programs.lock);
  auto it = programs.running.find(process);
  return it == programs.running.end() ? nullptr : it->second;
}

// The record behind a process handle of CreateProcessW (not the pseudo handle).
std::shared_ptr<ProgramRecord> RecordOfHandle(HANDLE handle) {
  PVOID object = nullptr;
  // An ordinary event handle passes this type check too; the map lookup below is what tells a
  // process handle from it.
  if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, 0, *ExEventObjectType, UserMode, &object, nullptr)))
    return nullptr;
  std::shared_ptr<ProgramRecord> record;
  {
    Programs& programs = ThePrograms();
    std::lock_guard<std::mutex> guard(programs.lock);
    auto it = programs.byEndObject.find(object);
    if (it != programs.byEndObject.end()) record = it->second;
  }
  // Comes after the lock is released: if the handle was closed meanwhile, this may be the last
  // reference, and DeleteEndObject would wait for the same mutex.
  ObDereferenceObject(object);
  return record;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The program name's part of a command line, as CreateProcessW and the argument split read it.
size_t ProgramNameEnd(std::u16string_view line, std::u16string* name) {
  // Returns the index just past the name. For "a b" c with the quotes, the closing quote is at
  // index 4, so the name is the three characters a b and the result is 5. Without a closing quote
  // the whole rest is the name. Backslashes do not escape quotes here.
  size_t i = 0;
  if (!line.empty() && line[0] == u'"') {
    const size_t close = line.find(u'"', 1);
    *name = std::u16string(line.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1));
    return close == std::u16string_view::npos ? line.size() : close + 1;
  }
  while (i < line.size() && !IsBlank(line[i])) ++i;
  *name = std::u16string(line.substr(0, i));
  return i;
}

// Drops the blanks between the program name and the first argument but keeps the rest as written,
// quotes and trailing blanks included, since a WinMain-style entry point gets its arguments
// unsplit.
std::u16string ArgumentsOf(std::u16string_view line) {
  std::u16string name;
  size_t i = ProgramNameEnd(line, &name);
  while (i < line.size() && IsBlank(line[i])) ++i;
  return std::u16string(line.substr(i));
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The image a CreateProcessW names, resolved; the error when there is none.
bool FindImage(std::u16string name, sim::ResolvedPath* image, DWORD* error) {
  // The dot is looked for in the last path component alone, so C:\v1.2\tool still becomes
  // C:\v1.2\tool.exe.
  const size_t slash = name.find_last_of(u"\\/");
  const std::u16string_view file = std::u16string_view(name).substr(slash == std::u16string::npos ? 0 : slash + 1);
  if (file.find(u'.') == std::u16string_view::npos) name += u".exe";
  std::vector<std::u16string> candidates;
  if (slash != std::u16string::npos || (name.size() >= 2 && name[1] == u':')) {
    candidates.push_back(name);
  } else {
    candidates = {sim::CurrentFolderOf() + u"\\" + name, u"C:\\Windows\\System32\\" + name, u"C:\\Windows\\" + name};
  }
  // The first candidate that exists settles the search. A folder or device found there gives
  // ERROR_ACCESS_DENIED at once, even if a later candidate would be a proper file.
  for (const std::u16string& candidate : candidates) {
    sim::ResolvedPath resolved = sim::ResolveWindowsPath(candidate);
    if (resolved.error || !resolved.exists) continue;
    if (resolved.target != sim::PathTarget::File || resolved.isFolder) {
      *error = ERROR_ACCESS_DENIED;
      return false;
    }
    *image = resolved;
    return true;
  }
  *error = ERROR_FILE_NOT_FOUND;
  return false;
}

// The first request decides the process's exit code.
void RequestExit(ProgramRecord& record, DWORD exitCode) {
  // The exchange lets one caller win when several threads exit or fault at the same time; the
  // others leave the code as it is.
  if (!record.exitRequested.exchange(true)) record.requestedExitCode = exitCode;
}

// The declaration of an opened image; null for a module that is no program image.
const sim::ProgramImage* ProgramImageOf(void* instance) {
  // A null instance must not reach dlsym, where a null handle can stand for the host's global
  // symbols and find a declaration that belongs to another module.
  const auto* image = instance ? static_cast<const sim::ProgramImage*>(dlsym(instance, "RvProgramImage")) : nullptr;
  return image && image->magic == sim::kProgramImageMagic && image->entry ? image : nullptr;
}

// Runs on the program's main thread, still in its process. The record stays in the running map
// during EndUserProcess, so code run by the teardown can still get its command line or call
// ExitProcess.
void EndProgram(const std::shared_ptr<ProgramRecord>& record, DWORD exitCode) {
  sim::EndUserProcess(record->process);
  sim::CloseModuleInstance(record->instance);
  record->instance = nullptr;
  {
    Programs& programs = ThePrograms();
    std::lock_guard<std::mutex> guard(programs.lock);
    programs.running.erase(record->process);
  }
  // Stored before the event is set, so a thread woken by the process handle reads the final code
  // and not STILL_ACTIVE.
  record->exitCode = exitCode;
  PVOID endObject = record->endObject;
  KeSetEvent(&static_cast<ProcessEndObject*>(endObject)->ended, IO_NO_INCREMENT, FALSE);
  ObDereferenceObject(endObject);  // the record's own reference; the handles keep it
}

// Thread routine of a program's main thread. It owns the heap-allocated shared pointer passed as
// its parameter and frees it first, keeping a copy that holds the record until the thread is done.
DWORD ProgramMain(LPVOID parameter) {
  std::shared_ptr<ProgramRecord> record = *static_cast<std::shared_ptr<ProgramRecord>*>(parameter);
  delete static_cast<std::shared_ptr<ProgramRecord>*>(parameter);
  // The entry point gets a writable copy, so what it does to its arguments does not change the
  // line GetCommandLineW returns.
  std::u16string arguments = ArgumentsOf(record->commandLine);
  std::exception_ptr ended;
  DWORD exitCode = 0;
  try {
    DWORD faultCode = 0;
    if (!sim::RunProgramCode(
            [&] {
              exitCode = static_cast<DWORD>(
                  record->image->entry(GetModuleHandleW(nullptr), nullptr, arguments.data(), record->show));
            },
            &faultCode))
      RequestExit(*record, faultCode);
  } catch (...) {
    // The thread-exit exception is held back so that EndProgram still runs, then thrown on so that
    // the thread itself ends as ExitThread asked.
    ended = std::current_exception();  // ExitProcess
  }
  // A request from any thread of the program outranks the entry point's result: if a worker called
  // ExitProcess(3) and the entry point then returns 0, the program ends with 3.
  if (record->exitRequested) exitCode = record->requestedExitCode;
  EndProgram(record, exitCode);
  if (ended) std::rethrow_exception(ended);
  return exitCode;
}

}  // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD creationFlags, LPVOID, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return FALSE;
  if ((!applicationName && !commandLine) || !processInformation) return Fail(ERROR_INVALID_PARAMETER);
  if (creationFlags & CREATE_SUSPENDED) return Fail(ERROR_NOT_SUPPORTED);
  std::u16string name;
  if (applicationName)
    name = applicationName;
  else
    ProgramNameEnd(commandLine, &name);
  sim::ResolvedPath image;
  DWORD error = 0;
  if (!FindImage(name, &image, &error)) return Fail(error);
  std::u16string folder = currentDirectory ? std::u16string(currentDirectory) : sim::CurrentFolderOf();
  if (currentDirectory) {
    sim::ResolvedPath resolved = sim::ResolveWindowsPath(currentDirectory);
    if (resolved.error || !resolved.isFolder) return Fail(ERROR_DIRECTORY);
    folder = resolved.full;
  }

  auto record = std::make_shared<ProgramRecord>();
  record->imagePath = image.full;
  record->commandLine = commandLine ? std::u16string(commandLine) : u"\"" + image.full + u"\"";
  if (startupInfo && (startupInfo->dwFlags & STARTF_USESHOWWINDOW)) record->show = startupInfo->wShowWindow;
  // The image is loaded and checked before a process exists, so the refusals up to
  // CreateUserProcess have just this instance to close.
  record->instance = sim::OpenModuleInstance(image.host);
  record->image = ProgramImageOf(record->instance);
  if (!record->image) {
    sim::CloseModuleInstance(record->instance);
    return Fail(ERROR_BAD_EXE_FORMAT);
  }
  // Before Vista there is no elevation: a program has the rights of its user and the image's
  // request is ignored. From Vista on, an administrator's program gets administrator rights only
  // if its image asks for them and the request is not declined.
  const bool beforeVista = sim::IsWindows9x() || sim::OsVersion() < NTDDI_VISTA;
  bool administrator = beforeVista && sim::UserIsAdministrator();
  if (record->image->requiresAdministrator && !beforeVista) {
    bool declined;
    {
      Programs& programs = ThePrograms();
      std::lock_guard<std::mutex> guard(programs.lock);
      declined = programs.declineElevation;
    }
    if (declined || !sim::UserIsAdministrator()) {
      sim::CloseModuleInstance(record->instance);
      return Fail(ERROR_CANCELLED);
    }
    administrator = true;
  }

  // Takes the file name and cuts its last four bytes, the length of .exe: C:\Tools\app.exe gives
  // app.exe, seven bytes, and then app. A name of four bytes or fewer stays whole.
  std::string processName = sim::Utf16ToUtf8(image.full.substr(image.full.find_last_of(u'\\') + 1));
  if (processName.size() > 4) processName.resize(processName.size() - 4);
  PEPROCESS process = sim::CreateUserProcess(processName.c_str(), record->image->is32Bit);
  if (!process) {
    sim::CloseModuleInstance(record->instance);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // The record's own reference, which keeps the process object valid after EndUserProcess until
  // DeleteEndObject drops it.
  ObReferenceObject(process);
  record->process = process;
  sim::SetProcessAdministrator(process, administrator);
  sim::SetCurrentFolderOf(process, folder);

  PVOID endObject = sim::ObCreateObject(*ExEventObjectType, sizeof(ProcessEndObject), DeleteEndObject);
  if (!endObject) {
    // Nothing is in the maps yet and no end object exists to clean up later, so the instance, the
    // process and the record's reference are released by hand.
    sim::CloseModuleInstance(record->instance);
    sim::EndUserProcess(process);
    ObDereferenceObject(process);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // A notification event stays signalled once set, so all waiters wake and a wait begun after the
  // program's end returns at once.
  KeInitializeEvent(&static_cast<ProcessEndObject*>(endObject)->ended, NotificationEvent, FALSE);
  record->endObject = endObject;
  {
    Programs& programs = ThePrograms();
    std::lock_guard<std::mutex> guard(programs.lock);
    // Both entries are made before the main thread starts, because its code may look itself up at
    // once through GetCommandLineW or ExitProcess.
    programs.running[process] = record;
    programs.byEndObject[endObject] = record;
  }
  HANDLE processHandle = nullptr;
  NTSTATUS status = sim::ObInsertHandle(nullptr, endObject, PROCESS_ALL_ACCESS, false, &processHandle);
  // Taken before the thread exists: a short program can reach EndProgram, which drops this
  // reference, before CreateProcessW goes on.
  ObReferenceObject(endObject);  // the record's reference, dropped at the end

  // Read before the scope below makes the new process the current one; the thread handle has to go
  // into the caller's table.
  PEPROCESS parent = PsGetCurrentProcess();
  HANDLE parentThread = nullptr;
  DWORD threadId = 0;
  {
    // Inside the scope CreateThread gives the thread to the new process and puts its handle in
    // that process's table. The thread object is therefore inserted again for the parent, and the
    // child's own handle is closed while its table is still the current one.
    sim::ProcessScope scope(process);
    HANDLE childThread = CreateThread(nullptr, 0, ProgramMain, new std::shared_ptr<ProgramRecord>(record), 0,
                                      &threadId);
    PVOID thread = nullptr;
    if (childThread &&
        NT_SUCCESS(ObReferenceObjectByHandle(childThread, 0, *PsThreadType, UserMode, &thread, nullptr))) {
      record->mainThread = static_cast<PETHREAD>(thread);
      // The lookup's reference is dropped below; this second one belongs to the record's
      // mainThread until DeleteEndObject.
      ObReferenceObject(thread);
      sim::ObInsertHandle(parent, thread, THREAD_ALL_ACCESS, false, &parentThread);
      ObDereferenceObject(thread);
    }
    if (childThread) ObCloseHandle(childThread, UserMode);
  }
  // Held until here so that DeleteEndObject cannot run before mainThread is set, even if the
  // program has already ended.
  ObDereferenceObject(endObject);  // the creation's reference; the handle and the record hold it
  if (!NT_SUCCESS(status) || !record->mainThread) {
    sim::SetLastErrorFromStatus(NT_SUCCESS(status) ? STATUS_INSUFFICIENT_RESOURCES : status);
    return FALSE;
  }
  processInformation->hProcess = processHandle;
  processInformation->hThread = parentThread;
  processInformation->dwProcessId = sim::ProcessId(process);
  processInformation->dwThreadId = threadId;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The code is STILL_ACTIVE (259) until EndProgram stores the final one, so a program that itself
// exits with 259 looks as if it were running. The pseudo handle is answered first because it is in
// no handle table, and a process that asks about itself has not ended.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (!exitCode) return Fail(ERROR_NOACCESS);
  if (process == kCurrentProcessPseudoHandle) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  std::shared_ptr<ProgramRecord> record = RecordOfHandle(process);
  if (!record) return Fail(ERROR_INVALID_HANDLE);
  *exitCode = record->exitCode;
  return TRUE;
}

// Leaves the code in the record, then ends the calling thread through ExitThread. On the main
// thread that unwinds into ProgramMain, which reads the code and ends the program.
void ExitProcess(UINT exitCode) {
  if (std::shared_ptr<ProgramRecord> record = RecordOfProcess(PsGetCurrentProcess())) {
    RequestExit(*record, exitCode);
  } else {
    sim::ReportFault("win32", "ExitProcess in a process that no program image started");
  }
  ExitThread(exitCode);
}

// The result points into stored text, not a copy: the record's string for a program, otherwise a
// map entry. Map entries do not move when others are added, so the pointer holds until the process
// ends.
LPWSTR GetCommandLineW() {
  PEPROCESS process = PsGetCurrentProcess();
  if (std::shared_ptr<ProgramRecord> record = RecordOfProcess(process)) return record->commandLine.data();
  Programs& programs = ThePrograms();
  std::lock_guard<std::mutex> guard(programs.lock);
  // The first call creates the entry empty and fills it in; later calls return the same text. A
  // process named app gets "C:\Program Files\app.exe", quotes included.
  std::u16string& line = programs.plainCommandLines[process];
  if (line.empty()) line = u"\"C:\\Program Files\\" + sim::Utf8ToUtf16(sim::ProcessName(process)) + u".exe\"";
  return line.data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* argumentCount) {
  if (!argumentCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::u16string> arguments;
  std::u16string_view line = commandLine ? std::u16string_view(commandLine) : std::u16string_view();
  if (line.empty()) {
    WCHAR path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    arguments.emplace_back(path, length);
  } else {
    std::u16string name;
    size_t i = ProgramNameEnd(line, &name);
    arguments.push_back(name);
    // One round per argument. A pair of quotes with nothing between them still adds an empty
    // argument, while trailing blanks add none.
    for (;;) {
      while (i < line.size() && IsBlank(line[i])) ++i;
      if (i >= line.size()) break;
      std::u16string argument;
      bool quoted = false;
      while (i < line.size() && (quoted || !IsBlank(line[i]))) {
        // The run of backslashes is counted first, as its meaning depends on whether a quote
        // follows. In a\\\"b there are three: 3 / 2 gives one backslash, the odd one left over
        // makes the quote literal, and the argument is a\"b.
        size_t backslashes = 0;
        while (i < line.size() && line[i] == u'\\') {
          ++backslashes;
          ++i;
        }
        if (i < line.size() && line[i] == u'"') {
          argument.append(backslashes / 2, u'\\');
          if (backslashes % 2) {
            argument.push_back(u'"');
          } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
            argument.push_back(u'"');  // "" inside quotes is a quote
            ++i;
          } else {
            quoted = !quoted;
          }
          ++i;
        } else {
          argument.append(backslashes, u'\\');
          if (i < line.size() && (quoted || !IsBlank(line[i]))) argument.push_back(line[i++]);
        }
      }
      arguments.push_back(std::move(argument));
    }
  }
  // One block holds the pointer table, with a null entry at its end, and then the texts, so a
  // single LocalFree releases it all. For app and x that is 3 pointers, 24 bytes on a 64-bit host,
  // and 4 + 2 characters, 12 bytes.
  size_t chars = 0;
  for (const auto& argument : arguments) chars += argument.size() + 1;
  const size_t table = (arguments.size() + 1) * sizeof(LPWSTR);
  auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, table + chars * sizeof(WCHAR)));
  if (!block) return nullptr;
  auto** argv = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<WCHAR*>(block + table);
  for (size_t i = 0; i < arguments.size(); ++i) {
    argv[i] = text;
    std::memcpy(text, arguments[i].data(), arguments[i].size() * sizeof(WCHAR));
    text[arguments[i].size()] = 0;
    text += arguments[i].size() + 1;
  }
  argv[arguments.size()] = nullptr;
  *argumentCount = static_cast<int>(arguments.size());
  return argv;
}

namespace sim {

namespace {

// Compares sizes first, so a file of another length is not read. A missing or unreadable file
// counts as different, which makes InstallFile write it.
bool SameContent(const std::filesystem::path& file, const std::vector<std::byte>& bytes) {
  std::error_code error;
  if (std::filesystem::file_size(file, error) != bytes.size() || error) return false;
  std::vector<std::byte> present;
  return ReadWholeFile(file, &present) && present == bytes;
}

}  // namespace

namespace {

// The system's text of a Win32 error code, without its full stop, to stand inside a sentence.
std::string ErrorText(DWORD error) {
  std::string_view text = SystemMessage(error);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text.empty() ? "error " + std::to_string(error) : std::string(text);
}

// Why SHCreateDirectoryExW could not make the full path `folder`: a file that stands where one of its
// folders should be is named, where the code says only that a folder on the path does not exist.
std::string FolderFailure(std::u16string_view folder, DWORD error) {
  if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_EXISTS) {
    // Tries the path at each separator after the drive's root and at its end: for C:\a\b, first
    // C:\a and then C:\a\b. The first prefix that is a file is reported.
    for (size_t end = 3; end <= folder.size(); ++end) {
      if (end < folder.size() && folder[end] != u'\\') continue;
      const ResolvedPath step = ResolveWindowsPath(folder.substr(0, end));
      if (!step.error && step.exists && !step.isFolder && step.target == PathTarget::File)
        return Utf16ToUtf8(folder.substr(0, end)) + " is a file, not a folder";
    }
  }
  return ErrorText(error);
}

}  // namespace

// Goes from the cheapest check to the write: the manifest's stamps, then a comparison of contents,
// then an atomic replacement. A failure before the write leaves an existing target as it was.
bool InstallFile(const std::filesystem::path& hostFile, std::u16string_view windowsPath, Durability durability,
                 bool* written, InstallManifest* manifest, std::string* reason) {
  if (written) *written = false;
  std::string ignored;
  std::string& why = reason ? *reason : ignored;
  std::u16string full;
  DWORD error = 0;
  if (!FullWindowsPath(windowsPath, &full, &error)) {
    why = ErrorText(error);
    return false;
  }
  const FileStamp source = FileStamp::Of(hostFile);  // before the read: a change during it shows next time
  if (manifest) {
    ResolvedPath present = ResolveWindowsPath(full);
    if (!present.error && present.exists && !present.isFolder &&
        manifest->Unchanged(full, hostFile, source, FileStamp::Of(present.host))) {
      // This return skips the cleanup further down, so it is done here as well.
      RemoveStaleAtomicTemporariesOnce(present.host.parent_path());
      return true;
    }
  }
  std::vector<std::byte> bytes;
  if (!ReadWholeFile(hostFile, &bytes)) {
    why = "cannot read " + hostFile.string() + ": " + std::strerror(errno);
    return false;
  }
  const std::u16string folder = full.substr(0, full.find_last_of(u'\\'));
  // A file in the drive's root leaves just the drive: C:\x.txt gives C:, two characters, and there
  // is no folder to make.
  if (folder.size() > 2) {
    const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) {
      why = "cannot make the folder " + Utf16ToUtf8(folder) + ": " + FolderFailure(folder, static_cast<DWORD>(made));
      return false;
    }
  }
  ResolvedPath target = ResolveWindowsPath(full);
  if (target.error) {
    why = ErrorText(target.error);
    return false;
  }
  if (target.target != PathTarget::File || target.isFolder) {
    why = target.isFolder ? "a folder is in its place" : "the name is a device's";
    return false;
  }
  RemoveStaleAtomicTemporariesOnce(target.host.parent_path());
  if (!SameContent(target.host, bytes)) {
    if (!WriteFileAtomic(target.host, bytes, &why, durability)) return false;
    if (written) *written = true;
  }
  // The target is stamped after the write, so the next call compares with the file as it now
  // stands. A target found to be the same is recorded too, which spares the next call both reads.
  if (manifest) manifest->Record(full, hostFile, source, FileStamp::Of(target.host));
  return true;
}

// Unlike in InstallFile, reason must be given here, as it is written without a null check.
bool FlushInstalledFiles(std::u16string_view windowsFolder, std::string* reason) {
  std::u16string full;
  DWORD error = 0;
  ResolvedPath folder;
  if (FullWindowsPath(windowsFolder, &full, &error)) folder = ResolveWindowsPath(full);
  if (error || folder.error || folder.host.empty()) {
    *reason = "no such folder";
    return false;
  }
  return SyncFileSystemOf(folder.host, reason);
}

bool InstallFile(const std::filesystem::path& hostFile, std::u16string_view windowsPath) {
  return InstallFile(hostFile, windowsPath, Durability::Synced, nullptr, nullptr);
}

// Read by CreateProcessW when an image asks for administrator rights on Vista or later; programs
// already started keep their rights.
void SetDeclineElevation(bool decline) {
  Programs& programs = ThePrograms();
  std::lock_guard<std::mutex> guard(programs.lock);
  programs.declineElevation = decline;
}

std::u16string ProgramImagePath(PEPROCESS process) {
  std::shared_ptr<ProgramRecord> record = RecordOfProcess(process);
  return record ? record->imagePath : std::u16string();
}

// Covers lines that GetCommandLineW made up for processes without an image; a program's own line
// lives in its record. Erasing a process that has no entry does nothing.
void ForgetProcessCommandLine(PEPROCESS process) {
  Programs& programs = ThePrograms();
  std::lock_guard<std::mutex> guard(programs.lock);
  programs.plainCommandLines.erase(process);
}

// EndProgram takes a program out before it signals the process handle, so a thread woken by that
// handle no longer finds it counted.
size_t RunningProgramCount() {
  Programs& programs = ThePrograms();
  std::lock_guard<std::mutex> guard(programs.lock);
  return programs.running.size();
}

// Outside a program's process the routine runs without fault protection. Inside one, a fault ends
// this thread and leaves its code in the record; the program itself goes on until its main thread
// ends.
DWORD RunProgramThread(PEPROCESS process, const std::function<DWORD()>& start) {
  if (!RecordOfProcess(process)) return start();
  DWORD exitCode = 0;
  DWORD faultCode = 0;
  if (RunProgramCode([&] { exitCode = start(); }, &faultCode)) return exitCode;
  // The record is looked up again: the program may have ended meanwhile.
  if (std::shared_ptr<ProgramRecord> record = RecordOfProcess(process)) RequestExit(*record, faultCode);
  return faultCode;
}

// Shares FindImage and ProgramImageOf with CreateProcessW, so both judge an image alike. It does
// not look at administrator rights, so a start can still fail with ERROR_CANCELLED after
// ERROR_SUCCESS here.
DWORD ProgramImageError(std::u16string_view name) {
  ResolvedPath image;
  DWORD error = 0;
  if (!FindImage(std::u16string(name), &image, &error)) return error;
  void* instance = OpenModuleInstance(image.host);
  const bool valid = ProgramImageOf(instance) != nullptr;
  CloseModuleInstance(instance);
  return valid ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
}

// Takes the pseudo handle, a real process handle or one from CreateProcessW, which refers to an
// end object and so fails the process type check first. The caller owns the returned reference and
// must drop it; null means none of the three matched.
PEPROCESS ReferenceProcessByHandle(HANDLE process) {
  if (process == kCurrentProcessPseudoHandle) {
    PEPROCESS self = PsGetCurrentProcess();
    ObReferenceObject(self);
    return self;
  }
  PVOID object = nullptr;
  if (NT_SUCCESS(ObReferenceObjectByHandle(process, 0, *PsProcessType, UserMode, &object, nullptr)))
    return static_cast<PEPROCESS>(object);
  std::shared_ptr<ProgramRecord> record = RecordOfHandle(process);
  if (!record) return nullptr;
  ObReferenceObject(record->process);
  return record->process;
}

}  // namespace sim
