// Fixture for markup built onto skinned dialogs and panels: the skin test machine with the stand-in
// services, a skin folder C:\Skin\ with an empty design dictionary, and handlers by name that record
// every call into one list.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "panel/ui/markup/rvl_controller.h"
#include "panel/ui/testing/notification_handler.h"
#include "panel/ui/testing/panel_services_standin.h"
#include "panel/ui/testing/skin_test_host.h"

namespace panel_testing {

class MarkupWindowTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    services_ = std::make_unique<PanelServicesStandIn>();
    services_->SetSkinFolder(u"C:\\Skin\\");
    Put("Skin\\DesignDictResource.rvl",
        "<ResourceDictionary.MergedDictionaries></ResourceDictionary.MergedDictionaries>");
  }
  void TearDown() override {
    if (controller_) controller_->Release();
    services_.reset();
    SkinTest::TearDown();
  }

  // Names whose handler records into `lines`; the last handler made for each name is kept.
  void RegisterHandlers(std::initializer_list<std::u16string> names) {
    for (const std::u16string& name : names) {
      services_->RegisterHandler(name, [this, name]() -> IHandler* {
        auto* handler = new NotificationHandler(name, [this](const std::u16string& line) { lines.push_back(line); });
        handlers[name] = handler;
        return handler;
      });
    }
  }

  IRvlController* Controller() {
    if (!controller_) controller_ = CRvlController::CreateInstance();
    return controller_;
  }

  std::vector<std::u16string> lines;
  std::map<std::u16string, NotificationHandler*> handlers;
  std::unique_ptr<PanelServicesStandIn> services_;
  IRvlController* controller_ = nullptr;
};

}  // namespace panel_testing
