/*
 * Both conversions scan one ten-row table from the top, so codes and words cannot drift apart;
 * "SPDIF" stands in two rows, code 4 with "Out" and 1004 with "In", so a name alone cannot pick a
 * row.
 */
#include "panel/profiles/endpoint_words.h"

const EndpointWord EndpointWordTable[kEndpointWordCount] = {
    {1, u"Speakers", u"Out"}, {4, u"SPDIF", u"Out"},     {10, u"Mic", u"In"},      {3, u"Line", u"In"},
    {1004, u"SPDIF", u"In"},  {7, u"Headphone", u"Out"}, {8, u"StereoMix", u"In"}, {5, u"Aux", u"In"},
    {6, u"CDPlayer", u"Out"}, {9, u"HDMI", u"Out"},
};

int32_t EndpointCodeFromWords(std::u16string_view name, std::u16string_view dataFlow) {
  for (const EndpointWord& row : EndpointWordTable) {
    if (name == row.name && dataFlow == row.dataFlow) return row.code;
  }
  return 0;
}

const EndpointWord* EndpointWordsFromCode(int32_t code) {
  for (const EndpointWord& row : EndpointWordTable) {
    if (row.code == code) return &row;
  }
  return nullptr;
}
