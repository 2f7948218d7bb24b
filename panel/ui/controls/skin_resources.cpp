/*
 * Adds an invisible cursor to the program's resource table: every ARGB pixel is zero, so alpha is
 * 0.
 */
#include "panel/ui/controls/skin_resources.h"

#include "platform/gui/resources.h"

void AddSkinLibraryResources(sim::gui::ResourceTable& table) {
  sim::gui::CursorResource cursor;
  cursor.width = 32;
  cursor.height = 32;
  cursor.hotSpot = POINT{16, 9};
  cursor.argb.assign(32 * 32, 0u);
  table.AddCursor(MAKEINTRESOURCEW(kTransparentCursorId), cursor);
}
