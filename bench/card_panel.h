// The panel's process on the booted speaker card: the configuration DLL stand-in installed beside the
// program, the program's object, and the driver instance with every endpoint the DLL lists; and the two
// steps that ready a speaker page's effect.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "bench/speaker_filter.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/sunglade_app.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"

namespace bench {

struct CardPanel {
  CardPanel() {
    if (!card.Booted()) return;
    process = sim::CreateUserProcess("Tessary");
    scope = std::make_unique<sim::ProcessScope>(process);
    const std::u16string path = u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll";
    SHCreateDirectoryExW(nullptr, u"C:\\Program Files\\Driver\\x64\\vista\\", nullptr);
    std::filesystem::copy_file(RV_SETWRIGHT_DLL, sim::ResolveWindowsPath(path).host,
                               std::filesystem::copy_options::overwrite_existing);
    instance = CDriverInstance::GetInstance();
    app = std::make_unique<CSungladeApp>();
    app->InitFolders();
    app->m_pDriverInstance = instance;
    for (int flow = 0; flow < 2; ++flow)
      for (int index = 0; instance->AppendDeviceFromDll(flow, index); ++index) {
      }
  }

  // Selects a page of the speaker; whether the speaker is then the current endpoint.
  bool SelectSpeakerPage(const std::u16string& page) const {
    instance->SelectEndpoint(page);
    return instance->GetCurrentEndpointName() == u"Speaker";
  }
  // Switches an effect on at the speaker; whether the driver took it.
  bool SwitchOnAtSpeaker(LPCWSTR key) const {
    const int32_t on = 1;
    return instance->SetPropertyOnEndpoint(1, key, &on, kValueSwitch, 4, nullptr, 0, 0) == 0;
  }

  SpeakerCard card;
  PEPROCESS process = nullptr;
  std::unique_ptr<sim::ProcessScope> scope;
  std::unique_ptr<CSungladeApp> app;
  CDriverInstance* instance = nullptr;
};

}  // namespace bench
