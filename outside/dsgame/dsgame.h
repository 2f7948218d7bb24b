// A program that plays as games do: a window and its message loop, a DirectSound device object in priority
// mode, a 3D primary buffer with the listener, looping mono hardware 3D voices moved every 20 ms with
// deferred writes and one commit, EAX 2.0 on the voices where the property set supports it (EAX 1.0 or
// none otherwise), and a 2D music buffer refilled on its notifications. Prints one line. The voices stand
// evenly round the listener, the first at the chosen angle (0 ahead, -90 left, 90 right).
//   -device null|default|guidnull  -create 8|1|com  -angle <degrees>  -env <index>|none  -voices <n>
//   -time <ms>  -nowindow
#pragma once

#include <optional>
#include <string>

#include "platform/base/types.h"
#include "platform/win32/module.h"

struct DsGameOptions {
  std::u16string device = u"null";
  std::u16string create = u"8";
  double angle = -90;  // degrees; -90 is the listener's left
  std::optional<ULONG> environment = 5;  // none: the voices stay out of the room
  int voices = 1;
  DWORD time = 1000;
  bool window = true;
};

// Plays as the options say; the exit code: 0, or 1 when no device object could be made.
int RunGame(const DsGameOptions& options, HINSTANCE instance);
