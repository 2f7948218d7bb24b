// The program's resources, made from code: dialog template 102, icon 128 (a plain drawn chip) and the
// manifest that asks for administrator rights and names Windows 7 among the supported systems.
#pragma once

#include <string_view>

#include "platform/gui/resources.h"

void FillReflasherResources(sim::gui::ResourceTable& table);

inline constexpr std::string_view kReflasherManifest = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity version="1.0.0.0" processorArchitecture="X86" name="Reflasher" type="win32"/>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <!-- Windows 7 -->
      <supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>
    </application>
  </compatibility>
</assembly>
)";

// What the program image declares follows from the manifest.
constexpr bool ManifestRequiresAdministrator(std::string_view manifest) {
  return manifest.find(R"(level="requireAdministrator")") != std::string_view::npos;
}
