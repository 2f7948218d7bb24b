// The skin library's own resources, which the program that links it adds to its resource table.
#pragma once

namespace sim::gui {
class ResourceTable;
}

// Cursor 301: fully transparent, 32 x 32, hot spot (16, 9) (markup Cursor "None").
inline constexpr unsigned kTransparentCursorId = 301;
void AddSkinLibraryResources(sim::gui::ResourceTable& table);
