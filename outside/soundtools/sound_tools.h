// The system's own sound tools as built here: the program images that go into C:\Windows\System32 of a
// machine, by their file names there (built beside each other).
#pragma once

namespace soundtools {

inline constexpr const char* kToolImages[] = {"sndvol.exe", "SoundRecorder.exe", "wmplayer.exe", "control.exe"};
inline constexpr char16_t kSystemFolder[] = u"C:\\Windows\\System32\\";

}  // namespace soundtools
