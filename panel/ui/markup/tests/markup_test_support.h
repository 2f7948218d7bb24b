// Test fixture for the markup parser and controller: a machine with the skin folder C:\Skin\, the
// stand-in services, recording elements and controls, and a check that no element outlives a test.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "panel/ui/markup/rvl_controller.h"
#include "panel/ui/testing/panel_services_standin.h"
#include "panel/ui/testing/recording_elements.h"
#include "panel/ui/testing/panel_files.h"

namespace panel_testing {

class MarkupTest : public PanelFilesTest {
 protected:
  void SetUp() override {
    PanelFilesTest::SetUp();
    services_.SetSkinFolder(u"C:\\Skin\\");
  }
  void TearDown() override {
    if (controller_) controller_->Release();
    EXPECT_EQ(RecordingElement::LiveCount(), 0);
    PanelFilesTest::TearDown();
  }

  // Writes the design dictionary naming each file in order, and the files (name, text) into the skin.
  void PutDictionaries(const std::vector<std::pair<std::string, std::string>>& dictionaries) {
    std::string design = "<ResourceDictionary.MergedDictionaries>";
    for (const auto& [name, text] : dictionaries) {
      design += "<ResourceDictionary Source=\"" + name + "\"/>";
      Put("Skin\\" + name, text);
    }
    Put("Skin\\DesignDictResource.rvl", design + "</ResourceDictionary.MergedDictionaries>");
  }

  IRvlController* Controller() {
    if (!controller_) controller_ = CRvlController::CreateInstance(RecordingElementFactory());
    return controller_;
  }

  // A root element the caller gives ParseInto without a rect (consumed by the call).
  RecordingElement* NewHost(const std::u16string& type = u"Panel") {
    return new RecordingElement(u"Host", controls_.Make(u"HostControl", type));
  }

  PanelServicesStandIn services_;
  RecordingLog log_;
  RecordingControlStore controls_;
  IRvlController* controller_ = nullptr;
};

}  // namespace panel_testing
