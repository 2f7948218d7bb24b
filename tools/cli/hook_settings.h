// rvpc [--machine DIR] hook-settings [NAME=VALUE]...: the hook DLL's settings of the machine's user (its
// values under HKEY_CURRENT_USER\Software\Ravone\Hook): sets the values given, then lists every value of
// the key that is set, one "NAME=VALUE" a line. "LogToFile=1 LogAPITable=[HKD][DSI] LogFilePrefix=D:\logs"
// switches the log on; a prefix's folder is created.
#pragma once

#include <string>
#include <vector>

namespace rvpc {

// rvpc's exit status: 2 for a name outside the hook's settings or a value that does not fit it, 1 when the
// machine could not be opened or a value or folder not written.
int HookSettingsCommand(const std::string& machine, const std::vector<std::string>& assignments);

}  // namespace rvpc
