// GDI+ on Cairo and Pango: the classes of namespace Gdiplus.
#pragma once

#include "platform/gui/gdiplus/gdiplus_geometry.h"
#include "platform/gui/gdiplus/gdiplus_graphics.h"
#include "platform/gui/gdiplus/gdiplus_image.h"
#include "platform/gui/gdiplus/gdiplus_text.h"
#include "platform/gui/gdiplus/gdiplus_types.h"
