// The ASIO driver's own settings dialog, opened for the panel: kept apart from the stand-in's kernel-side
// sources, since COM's IUnknown and the kernel's never meet in one file.
#pragma once

#include "platform/base/guid.h"

// Creates the ASIO driver object of `clsid` through COM, initialises it and runs its control panel on the
// calling thread; nothing when the class cannot be created or does not start.
void OpenAsioPanel(const GUID& clsid);
