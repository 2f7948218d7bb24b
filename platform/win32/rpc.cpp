#include "platform/win32/rpc.h"

#include <string_view>

RPC_STATUS UuidFromStringW(RPC_WSTR text, UUID* uuid) {
  if (!uuid) return RPC_S_INVALID_STRING_UUID;
  if (!text) {
    *uuid = UUID{};
    return RPC_S_OK;
  }
  const std::u16string_view view(text);
  // The braced form is COM's, not the RPC run-time's.
  if (view.size() != 36) return RPC_S_INVALID_STRING_UUID;
  return sim::ParseGuid(view, uuid) ? RPC_S_OK : RPC_S_INVALID_STRING_UUID;
}
