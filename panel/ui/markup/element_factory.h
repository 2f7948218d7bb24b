// The markup element factory: which element class each markup element name builds, and the roots made
// over an existing control. A row without a maker builds nothing, like a name that has no row.
#pragma once

#include <span>
#include <string_view>

#include "panel/ui/markup/rvl_object.h"
#include "panel/ui/controls/skin_object.h"

using RvlElementMaker = IRvlObject* (*)();
using RvlRootMaker = IRvlObject* (*)(IxSkinObject* host);

struct RvlElementRow {
  std::u16string_view name;
  RvlElementMaker make;
};

struct RvlElementFactory {
  std::span<const RvlElementRow> rows;
  RvlRootMaker windowOverDialog;  // host type "Dialog"
  RvlRootMaker menuOverMenu;      // host type "SkinMenu"
  RvlRootMaker canvasOverHost;    // any other host

  // The element for a name compared exactly; null for the empty name, an unknown one or a row without a
  // maker.
  IRvlObject* CreateElement(std::u16string_view name) const;
  // The root over an existing control, chosen by the host's type; null without a maker.
  IRvlObject* CreateRoot(IxSkinObject* host) const;
};

// The control panel's factory.
const RvlElementFactory& ControlPanelElementFactory();
