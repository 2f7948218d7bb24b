// The module resources of "Asiolink.dll".
#pragma once

#include "platform/gui/resources.h"

// The 78 x 29 picture at the top of the settings dialog.
sim::gui::BitmapResource AsioPanelPicture();
void FillAsiolinkResources(sim::gui::ResourceTable& table);
