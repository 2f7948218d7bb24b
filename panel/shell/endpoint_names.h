// The endpoint names of the panel and their codes: "Speaker" 1, "HeadPhone" 7, "SPDIFOut" 4, "MicIn" 10,
// "LineIn" 3, "SPDIFIn" 1004, "StereoMix" 8, "HDMI" 9, "AuxIn" 5.
#pragma once

#include <string>
#include <string_view>

int EndpointCodeOfName(std::u16string_view name);
int EndpointCodeOfPrefix(std::u16string_view name);

// "Unknown" for a code without a name.
std::u16string EndpointNameOfCode(int code);
std::u16string_view EndpointNameView(int code);
