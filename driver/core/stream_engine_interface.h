// The stream engine of one endpoint as the adapter keeps it in its list. The engine's own operations come
// with CStreamEngine.
#pragma once

#include "platform/base/guid.h"
#include "platform/portcls/unknown.h"

// {3D64C291-9F42-43E5-A468-2C5DC9BB2353}
inline constexpr IID IID_IStreamEngine = {
    0x3D64C291, 0x9F42, 0x43E5, {0xA4, 0x68, 0x2C, 0x5D, 0xC9, 0xBB, 0x23, 0x53}};

struct IStreamEngine : IUnknown {};
using PSTREAMENGINE = IStreamEngine*;
