#pragma once

#include <string>
#include <vector>

// The arguments of a command line that holds no program name, split as the system splits them.
std::vector<std::u16string> SplitArguments(const std::u16string& arguments);
