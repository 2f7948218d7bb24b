// The program image "Reflasher.exe": a 32-bit program whose manifest asks for administrator rights.
#include "platform/win32/module.h"
#include "platform/win32/process_images.h"
#include "reflasher/reflasher_app.h"
#include "reflasher/resources.h"

CReflasherApp theApp;

namespace {

int RunReflasher(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand) {
  // The resources belong to the program's file, whatever name it was installed under.
  WCHAR path[520];
  const DWORD length = GetModuleFileNameW(nullptr, path, 520);
  std::u16string name(path, length < 520 ? length : 0);
  if (const size_t slash = name.find_last_of(u"\\/"); slash != std::u16string::npos) name.erase(0, slash + 1);
  sim::gui::DefineResources(name, FillReflasherResources);
  return AfxWinMain(instance, previous, commandLine, showCommand);
}

}  // namespace

RV_PROGRAM_IMAGE(RunReflasher, true, ManifestRequiresAdministrator(kReflasherManifest));
