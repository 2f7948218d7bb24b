// The endpoint words of profile documents: an "Endpoint" element names its endpoint by the pair of its
// "Name" and "DataFlow" attributes. The device description file writes its endpoints in this order.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/types.h"

struct EndpointWord {
  int32_t code;      // the endpoint code
  LPCWSTR name;      // "Name"
  LPCWSTR dataFlow;  // "DataFlow"
};

inline constexpr int kEndpointWordCount = 10;
extern const EndpointWord EndpointWordTable[kEndpointWordCount];

// The code of the first row whose words both equal the pair exactly; 0 when no row does.
int32_t EndpointCodeFromWords(std::u16string_view name, std::u16string_view dataFlow);
// The row of an endpoint code; null for a code without one.
const EndpointWord* EndpointWordsFromCode(int32_t code);
