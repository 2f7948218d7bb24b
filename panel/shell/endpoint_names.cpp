/*
 * Translates between endpoint names and their codes by scanning one constant table in both
 * directions. The exact and the prefix lookup return -1 for a name without a row.
 */
#include "panel/shell/endpoint_names.h"

namespace {

struct EndpointName {
  const char16_t* name;
  int code;
};
constexpr EndpointName kEndpointNames[] = {
    {u"Speaker", 1}, {u"HeadPhone", 7}, {u"SPDIFOut", 4}, {u"MicIn", 10},  {u"LineIn", 3},
    {u"SPDIFIn", 1004}, {u"StereoMix", 8}, {u"HDMI", 9},  {u"AuxIn", 5},
};

}  // namespace

std::u16string_view EndpointNameView(int code) {
  for (const EndpointName& row : kEndpointNames)
    if (row.code == code) return row.name;
  return u"Unknown";
}

int EndpointCodeOfName(std::u16string_view name) {
  for (const EndpointName& row : kEndpointNames)
    if (name == row.name) return row.code;
  return -1;
}

// Finds the endpoint a page name starts with: "SpeakerVol" gives 1. No table name is a prefix of
// another, so row order does not matter.
int EndpointCodeOfPrefix(std::u16string_view name) {
  for (const EndpointName& row : kEndpointNames)
    if (name.substr(0, std::char_traits<char16_t>::length(row.name)) == row.name) return row.code;
  return -1;
}

std::u16string EndpointNameOfCode(int code) { return std::u16string(EndpointNameView(code)); }
