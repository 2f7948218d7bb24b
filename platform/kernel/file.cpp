/*
 * Serves the Zw file calls from regular host files below the current machine directory's system
 * root. An open maps the path to a host file, checks its sharing against the opens already
 * recorded and hands out a handle to a FileObject; reads and queries turn the handle back into
 * that object. When the object's last reference goes, its delete routine takes it out of the
 * open-file table and closes the descriptor. The table, each file's position and the injected read
 * failures have a lock each.
 */
#include "platform/kernel/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/rtl_string.h"
#include "platform/machine/case_path.h"
#include "platform/machine/machine_directory.h"

namespace {

constexpr LONGLONG kClusterBytes = 4096;

constexpr std::uint64_t kDiskFileMagic = 0x454C494648534944ull;  // "DISKFILE"

// Device files of the I/O manager share the object type; the magic tells ours apart.
struct FileObject {
  // Read by ReferenceDiskFile before it knows that the object is a FileObject, so it stays the
  // first field.
  std::uint64_t magic = kDiskFileMagic;
  int fd = -1;
  std::u16string path;  // as the caller named it
  // Guards position. The other fields are set during the open and do not change afterwards.
  std::mutex lock;
  LONGLONG position = 0;
  // Device and inode, so opens of one host file meet in the table even when they named it by
  // different paths.
  std::pair<dev_t, ino_t> id{};
  ACCESS_MASK access = 0;
  ULONG share = 0;
};

// Every open disk file by host file, for the share checks of later opens.
struct OpenFiles {
  std::mutex lock;
  // One entry for each open. The pointers hold no reference; DeleteFileObject removes the entry
  // before the object's memory goes.
  std::multimap<std::pair<dev_t, ino_t>, const FileObject*> byId;
};

OpenFiles& TheOpenFiles() {
  static OpenFiles* open = new OpenFiles();
  return *open;
}

bool Reads(ACCESS_MASK access) { return access & FILE_READ_DATA; }
bool Writes(ACCESS_MASK access) { return access & (FILE_WRITE_DATA | FILE_APPEND_DATA); }

// Whether an open with `access` and `share` may join the opens of the file. Caller holds the lock.
bool ShareAllowsLocked(const OpenFiles& open, std::pair<dev_t, ino_t> id, ACCESS_MASK access, ULONG share) {
  // The test runs both ways: each side must share what the other side does. If the file is open
  // for reading with FILE_SHARE_READ, a second such open passes, but one that writes fails,
  // because the first open does not share writing.
  for (auto [it, end] = open.byId.equal_range(id); it != end; ++it) {
    const FileObject& other = *it->second;
    if (Reads(access) && !(other.share & FILE_SHARE_READ)) return false;
    if (Writes(access) && !(other.share & FILE_SHARE_WRITE)) return false;
    if (Reads(other.access) && !(share & FILE_SHARE_READ)) return false;
    if (Writes(other.access) && !(share & FILE_SHARE_WRITE)) return false;
  }
  return true;
}

void DeleteFileObject(PVOID body) {
  auto* file = static_cast<FileObject*>(body);
  {
    OpenFiles& open = TheOpenFiles();
    std::lock_guard<std::mutex> guard(open.lock);
    // Several opens may have the same id, so the entry is found by its object pointer. Erasing
    // ends the iterator's life, hence the break.
    for (auto [it, end] = open.byId.equal_range(file->id); it != end; ++it) {
      if (it->second == file) {
        open.byId.erase(it);
        break;
      }
    }
  }
  // Closed after the table entry is gone: while the descriptor is open the host cannot give the
  // inode to a new file, so no old entry can match a different file.
  if (file->fd >= 0) ::close(file->fd);
  // ZwCreateFile built the object with placement new in the object manager's memory, so only the
  // destructor runs here.
  file->~FileObject();
}

struct ReadFailures {
  std::mutex lock;
  std::map<std::u16string, NTSTATUS> bySuffix;  // upper-cased suffix
};

ReadFailures& TheReadFailures() {
  static ReadFailures* failures = new ReadFailures();
  return *failures;
}

// The injected status for reads of `path`, or STATUS_SUCCESS; the longest matching suffix wins.
NTSTATUS InjectedReadFailure(const std::u16string& path) {
  ReadFailures& failures = TheReadFailures();
  std::lock_guard<std::mutex> guard(failures.lock);
  if (failures.bySuffix.empty()) return STATUS_SUCCESS;
  const std::u16string key = sim::UpcasedWide(path);
  NTSTATUS status = STATUS_SUCCESS;
  size_t longest = 0;
  for (const auto& [suffix, failure] : failures.bySuffix) {
    const bool matches =
        suffix.size() <= key.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
    // The status test lets an empty suffix match, since its length 0 is not greater than longest;
    // it then acts as the default for all paths, and a longer match replaces it. STATUS_SUCCESS
    // can mean "none yet" because FileFailReads does not store it.
    if (matches && (status == STATUS_SUCCESS || suffix.size() > longest)) {
      status = failure;
      longest = suffix.size();
    }
  }
  return status;
}

// The part of `path` below the system root, or nothing when it names no place there.
std::optional<std::u16string_view> BelowSystemRoot(std::u16string_view path) {
  for (std::u16string_view prefix :
       {std::u16string_view(u"\\SystemRoot"), std::u16string_view(u"\\??\\C:\\Windows")}) {
    if (path.size() < prefix.size() || !sim::EqualWideNoCase(path.substr(0, prefix.size()), prefix)) continue;
    std::u16string_view rest = path.substr(prefix.size());
    if (rest.empty()) return rest;
    // The prefix must end at a separator: "\SystemRoot\a.bin" gives "a.bin", while
    // "\SystemRootX\a.bin" is no place below the root. The root itself gives an empty rest, which
    // differs from nullopt.
    if (rest[0] == u'\\') return rest.substr(1);
  }
  return std::nullopt;
}

std::vector<std::u16string> Components(std::u16string_view rest) {
  std::vector<std::u16string> components;
  if (rest.empty()) return components;
  for (;;) {
    // Empty components are kept: "system32\" gives "system32" and "".
    const size_t end = rest.find(u'\\');
    components.emplace_back(rest.substr(0, end));
    if (end == std::u16string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return components;
}

NTSTATUS StatusOf(sim::PathLookup lookup) {
  switch (lookup) {
    case sim::PathLookup::Found: return STATUS_SUCCESS;
    case sim::PathLookup::NameNotFound: return STATUS_OBJECT_NAME_NOT_FOUND;
    case sim::PathLookup::PathNotFound: return STATUS_OBJECT_PATH_NOT_FOUND;
    case sim::PathLookup::Escapes: return STATUS_OBJECT_PATH_INVALID;
    case sim::PathLookup::InvalidName: return STATUS_OBJECT_NAME_INVALID;
  }
  // Reached just for a value outside the enum; without a default case the compiler can warn when a
  // new result is not handled above.
  return STATUS_OBJECT_NAME_INVALID;
}

NTSTATUS Complete(PIO_STATUS_BLOCK ioStatusBlock, NTSTATUS status, ULONG_PTR information) {
  ioStatusBlock->Status = status;
  ioStatusBlock->Information = information;
  return status;
}

// References the disk file behind a handle; a device file opened through the I/O manager is refused.
NTSTATUS ReferenceDiskFile(HANDLE handle, FileObject** file, ACCESS_MASK* grantedAccess) {
  PVOID object = nullptr;
  OBJECT_HANDLE_INFORMATION handleInfo{};
  // Asks for no rights, so the lookup itself does not test them; ZwReadFile checks the granted
  // mask it gets back. On success the caller owns a reference and must drop it.
  NTSTATUS status = ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, &object, &handleInfo);
  if (!NT_SUCCESS(status)) return status;
  if (static_cast<FileObject*>(object)->magic != kDiskFileMagic) {
    ObDereferenceObject(object);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  *file = static_cast<FileObject*>(object);
  if (grantedAccess) *grantedAccess = handleInfo.GrantedAccess;
  return STATUS_SUCCESS;
}

// Opens the host file that `path` names, or returns why not. With `create` a missing file is made in its
// folder (*created tells); *id is the file's device and inode.
NTSTATUS OpenHostFile(std::u16string_view path, ACCESS_MASK access, bool create, int* fd, bool* created,
                      std::pair<dev_t, ino_t>* id) {
  std::optional<std::u16string_view> rest = BelowSystemRoot(path);
  // A path that does not start with a backslash is a malformed name; a well-formed one that lies
  // elsewhere is reported as a path not found.
  if (!rest)
    return path.empty() || path[0] != u'\\' ? STATUS_OBJECT_NAME_INVALID : STATUS_OBJECT_PATH_NOT_FOUND;
  // Engines made in tests and benchmarks without a machine look for their coefficient file too.
  sim::MachineDirectory* machine = sim::CurrentMachineDirectoryIfAny();
  if (!machine) return STATUS_OBJECT_PATH_NOT_FOUND;
  const std::vector<std::u16string> components = Components(*rest);
  sim::PathResolution resolved = sim::ResolveCaseInsensitive(machine->SystemRoot(), components);
  *created = create && resolved.result == sim::PathLookup::NameNotFound;
  // Only a missing last name can be created; a missing folder gives PathNotFound and fails even
  // with `create`.
  if (resolved.result != sim::PathLookup::Found && !*created) return StatusOf(resolved.result);
  // An open with neither read nor write data rights still needs a descriptor for later queries and
  // gets a read-only one.
  int flags = (Writes(access) ? (Reads(access) ? O_RDWR : O_WRONLY) : O_RDONLY) | O_CLOEXEC;
  // O_EXCL makes the open fail if someone else created the file since the lookup, so a successful
  // open with *created set really made it.
  if (*created) flags |= O_CREAT | O_EXCL;
  *fd = ::open(resolved.path.c_str(), flags, 0644);
  if (*fd < 0) return errno == EACCES ? STATUS_ACCESS_DENIED : STATUS_OBJECT_NAME_NOT_FOUND;
  // Asks the descriptor, not the path, so the type and the id are those of the file actually
  // opened.
  struct stat info {};
  if (::fstat(*fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(*fd);
    *fd = -1;
    return STATUS_NOT_SUPPORTED;  // folders and devices are not opened here
  }
  *id = {info.st_dev, info.st_ino};
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER, ULONG, ULONG shareAccess,
                      ULONG createDisposition, ULONG createOptions, PVOID, ULONG) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  // Up to here the status block may be null, so these returns leave it alone; later ones fill it
  // through Complete.
  if (!fileHandle || !objectAttributes || !ioStatusBlock) return STATUS_INVALID_PARAMETER;
  *fileHandle = nullptr;
  const UNICODE_STRING* name = objectAttributes->ObjectName;
  if (!name || !name->Buffer) return Complete(ioStatusBlock, STATUS_OBJECT_NAME_INVALID, 0);
  const bool synchronous = (createOptions & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) != 0;
  if (synchronous && !(desiredAccess & SYNCHRONIZE))
    return Complete(ioStatusBlock, STATUS_INVALID_PARAMETER, 0);
  const bool overwrite = createDisposition == FILE_OVERWRITE_IF;
  // What is served: synchronous opens of files by full path, either of an existing file or with
  // FILE_OVERWRITE_IF, which creates or empties it.
  if ((createDisposition != FILE_OPEN && !overwrite) || !synchronous || (createOptions & FILE_DIRECTORY_FILE) ||
      objectAttributes->RootDirectory) {
    return Complete(ioStatusBlock, STATUS_NOT_SUPPORTED, 0);
  }
  const ACCESS_MASK access = sim::MapGenericFileAccess(desiredAccess);
  // Cutting a file to nothing is a write.
  if (overwrite && !Writes(access)) return Complete(ioStatusBlock, STATUS_ACCESS_DENIED, 0);
  // Length counts bytes and the name needs no terminator: a Length of 24 is 12 characters.
  const std::u16string_view path(name->Buffer, name->Length / sizeof(WCHAR));
  int fd = -1;
  bool created = false;
  std::pair<dev_t, ino_t> id;
  NTSTATUS status = OpenHostFile(path, access, overwrite, &fd, &created, &id);
  if (!NT_SUCCESS(status)) return Complete(ioStatusBlock, status, 0);

  OpenFiles& open = TheOpenFiles();
  std::unique_lock<std::mutex> guard(open.lock);  // an open and its share check are one step
  if (!ShareAllowsLocked(open, id, access, shareAccess)) {
    ::close(fd);
    return Complete(ioStatusBlock, STATUS_SHARING_VIOLATION, 0);
  }
  // Cut only after the share check has passed; emptying the file at the open would destroy data
  // that others are using even when this open is refused.
  if (overwrite && !created && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return Complete(ioStatusBlock, STATUS_ACCESS_DENIED, 0);
  }
  PVOID body = sim::ObCreateObject(*IoFileObjectType, sizeof(FileObject), DeleteFileObject);
  if (!body) {
    ::close(fd);
    return Complete(ioStatusBlock, STATUS_INSUFFICIENT_RESOURCES, 0);
  }
  // From here the delete routine owns the descriptor. The object must be constructed before
  // anything can dereference it, because that routine reads its fields.
  auto* file = new (body) FileObject();
  file->fd = fd;
  file->path = path;
  file->id = id;
  file->access = access;
  file->share = shareAccess;
  open.byId.emplace(id, file);
  // Must come before the dereference below: if no handle could be made, that call deletes the
  // object, and DeleteFileObject takes this same non-recursive lock.
  guard.unlock();
  const bool kernelHandle = (objectAttributes->Attributes & OBJ_KERNEL_HANDLE) != 0;
  status = sim::ObInsertHandle(nullptr, file, sim::MapGenericFileAccess(desiredAccess), kernelHandle, fileHandle);
  ObDereferenceObject(file);  // the handle holds the object now
  if (!NT_SUCCESS(status)) return Complete(ioStatusBlock, status, 0);
  // `created` is tested first, because an overwriting open that made the file has both flags set.
  return Complete(ioStatusBlock, STATUS_SUCCESS, created ? FILE_CREATED : overwrite ? FILE_OVERWRITTEN : FILE_OPENED);
}

NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID,
                    PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset,
                    PULONG) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  if (!ioStatusBlock || (!buffer && length > 0)) return STATUS_INVALID_PARAMETER;
  // The read is finished when the call returns, so there is no later completion to signal.
  if (event || apcRoutine) return STATUS_NOT_SUPPORTED;
  FileObject* file = nullptr;
  ACCESS_MASK grantedAccess = 0;
  NTSTATUS status = ReferenceDiskFile(fileHandle, &file, &grantedAccess);
  if (!NT_SUCCESS(status)) return status;
  ULONG_PTR bytesRead = 0;
  // The rights are those of this handle, not the ones recorded in the object at the open.
  if (!(grantedAccess & FILE_READ_DATA)) {
    status = STATUS_ACCESS_DENIED;
  } else if (byteOffset && byteOffset->QuadPart < 0) {
    // The current position is asked for with a null byteOffset, not with a negative value.
    status = STATUS_INVALID_PARAMETER;
  } else if ((status = InjectedReadFailure(file->path)) == STATUS_SUCCESS) {
    // Held from reading the position to moving it, so two reads without an offset get successive
    // parts of the file and not the same one.
    std::lock_guard<std::mutex> guard(file->lock);
    const LONGLONG offset = byteOffset ? byteOffset->QuadPart : file->position;
    struct stat info {};
    if (::fstat(file->fd, &info) != 0) {
      status = STATUS_IO_DEVICE_ERROR;
    } else if (length == 0) {
      // A read of nothing succeeds even beyond the end of the file and still moves the position.
      file->position = offset;
    } else if (offset >= info.st_size) {
      status = STATUS_END_OF_FILE;
    } else {
      // Cut to what the file holds: at offset 90 of a 100-byte file, a length of 64 becomes 10.
      // The position is then 100 and the next read gives STATUS_END_OF_FILE.
      const size_t wanted = static_cast<size_t>(std::min<LONGLONG>(length, info.st_size - offset));
      ssize_t got;
      do {
        // pread ignores the descriptor's own offset, so `position` is the one place that says
        // where the next read starts. A call broken off by a signal is repeated.
        got = ::pread(file->fd, buffer, wanted, offset);
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        status = STATUS_IO_DEVICE_ERROR;
      } else {
        bytesRead = static_cast<ULONG_PTR>(got);
        // Moves on by the bytes really read, which may be fewer than wanted if the file shrank
        // after the fstat.
        file->position = offset + got;
      }
    }
  }
  // The guard's scope has ended by now; the lock lives in the object, which this call may delete.
  ObDereferenceObject(file);
  return Complete(ioStatusBlock, status, bytesRead);
}

NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                ULONG length, FILE_INFORMATION_CLASS fileInformationClass) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return STATUS_INVALID_DEVICE_STATE;
  if (!ioStatusBlock || !fileInformation) return STATUS_INVALID_PARAMETER;
  ULONG needed = 0;
  switch (fileInformationClass) {
    case FileStandardInformation: needed = sizeof(FILE_STANDARD_INFORMATION); break;
    case FilePositionInformation: needed = sizeof(FILE_POSITION_INFORMATION); break;
    default: return STATUS_INVALID_INFO_CLASS;
  }
  // A larger buffer is accepted; Information then tells how much of it was filled.
  if (length < needed) return STATUS_INFO_LENGTH_MISMATCH;
  FileObject* file = nullptr;
  NTSTATUS status = ReferenceDiskFile(fileHandle, &file, nullptr);
  if (!NT_SUCCESS(status)) return status;
  {
    std::lock_guard<std::mutex> guard(file->lock);
    if (fileInformationClass == FilePositionInformation) {
      static_cast<PFILE_POSITION_INFORMATION>(fileInformation)->CurrentByteOffset.QuadPart = file->position;
    } else {
      struct stat info {};
      if (::fstat(file->fd, &info) != 0) {
        status = STATUS_IO_DEVICE_ERROR;
      } else {
        // Filled in locally and copied whole, so the caller's buffer is untouched when fstat
        // fails.
        FILE_STANDARD_INFORMATION standard{};
        standard.EndOfFile.QuadPart = info.st_size;
        // Rounds up to whole clusters: 5000 bytes give 9095 / 4096 = 2 clusters, or 8192; 4096
        // stays 4096 and an empty file gives 0.
        standard.AllocationSize.QuadPart = (info.st_size + kClusterBytes - 1) / kClusterBytes * kClusterBytes;
        standard.NumberOfLinks = static_cast<ULONG>(info.st_nlink);
        standard.DeletePending = FALSE;
        // OpenHostFile accepts regular files only.
        standard.Directory = FALSE;
        *static_cast<PFILE_STANDARD_INFORMATION>(fileInformation) = standard;
      }
    }
  }
  ObDereferenceObject(file);
  return Complete(ioStatusBlock, status, NT_SUCCESS(status) ? needed : 0);
}

namespace sim {

// Compared with the path as the opener wrote it, at each read, so files already open are affected
// too. A second call for the same suffix replaces the status; STATUS_SUCCESS removes the entry.
void FileFailReads(std::u16string_view pathSuffix, NTSTATUS status) {
  ReadFailures& failures = TheReadFailures();
  std::lock_guard<std::mutex> guard(failures.lock);
  if (status == STATUS_SUCCESS)
    failures.bySuffix.erase(sim::UpcasedWide(pathSuffix));
  else
    failures.bySuffix[sim::UpcasedWide(pathSuffix)] = status;
}

void FileResetInjection() {
  ReadFailures& failures = TheReadFailures();
  std::lock_guard<std::mutex> guard(failures.lock);
  failures.bySuffix.clear();
}

}  // namespace sim
