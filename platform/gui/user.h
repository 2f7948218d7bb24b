// The window manager's API in one include.
#pragma once

#include "platform/gui/clipboard.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialog.h"
#include "platform/gui/file_dialog.h"
#include "platform/gui/hook.h"
#include "platform/gui/input.h"
#include "platform/gui/messages.h"
#include "platform/gui/paint.h"
#include "platform/gui/resources.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/user_types.h"
#include "platform/gui/window.h"
