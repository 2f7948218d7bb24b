// The table behind the handler factory (CreateHandler of panel_services.h): one row per markup window
// name that has a handler.
#pragma once

#include "platform/base/types.h"

class IHandler;

struct HandlerFactoryRow {
  LPCWSTR windowName;
  IHandler* (*create)();
};

inline constexpr int kHandlerFactoryRowCount = 73;
extern const HandlerFactoryRow HandlerFactoryTable[kHandlerFactoryRowCount];
