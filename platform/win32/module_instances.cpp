/*
 * Opens shared objects so that each open gets its own globals. dlopen answers with the image
 * already loaded when one file is opened twice, so the first open loads the file itself and later
 * ones load temporary copies until that original is closed. One lock guards the record of
 * originals in use, from the check through the dlopen, so two opens cannot both take the original.
 */
#include "platform/win32/module_instances.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

namespace {

struct Instances {
  std::mutex lock;
  std::set<std::string> originalsInUse;    // canonical paths of files loaded as themselves
  std::map<void*, std::string> originals;  // handle -> its file, for the instances that are the file itself
};

Instances& TheInstances() {
  static Instances* instances = new Instances();
  return *instances;
}

// Loads a private copy of `file`; the copy leaves the disk once it is mapped.
void* OpenCopy(const std::filesystem::path& file) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rv-instance-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  ::close(fd);
  std::error_code error;
  // mkstemp has already created an empty file under this name, so without overwrite_existing the
  // copy would fail.
  std::filesystem::copy_file(file, pattern, std::filesystem::copy_options::overwrite_existing, error);
  void* handle = error ? nullptr : dlopen(pattern.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::unlink(pattern.c_str());
  return handle;
}

}  // namespace

namespace sim {

void* OpenModuleInstance(const std::filesystem::path& hostFile) {
  std::error_code error;
  // The canonical path makes different spellings of one file, or a symlink to it, share a key.
  const std::string key = std::filesystem::weakly_canonical(hostFile, error).string();
  if (error) return nullptr;
  Instances& instances = TheInstances();
  std::lock_guard<std::mutex> guard(instances.lock);
  if (instances.originalsInUse.count(key)) return OpenCopy(hostFile);
  void* handle = dlopen(hostFile.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  instances.originalsInUse.insert(key);
  instances.originals[handle] = key;
  return handle;
}

void CloseModuleInstance(void* instance) {
  if (!instance) return;
  {
    Instances& instances = TheInstances();
    std::lock_guard<std::mutex> guard(instances.lock);
    // A handle from OpenCopy is not in the map and only needs the dlclose.
    auto it = instances.originals.find(instance);
    if (it != instances.originals.end()) {
      instances.originalsInUse.erase(it->second);
      instances.originals.erase(it);
    }
  }
  dlclose(instance);
}

}  // namespace sim
