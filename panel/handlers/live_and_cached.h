// A key read twice, live from the driver and from the property cache, neither read remembered: a page
// whose cached value no longer matches the driver's is stale and is refreshed.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#include "panel/shell/driver_instance.h"
#include "platform/base/types.h"

// The endpoint of the driver instance that both reads go to.
enum class ReadEndpoint { Current, DefaultRender };

template <typename T>
struct LiveAndCached {
  T live{};
  T cached{};
  bool Differs() const { return live != cached; }
};

// T is what is compared: int32_t or uint32_t for a whole word, uint16_t for the low half of a 2-byte value,
// float for a float. Each read lands in a zeroed 4-byte word, so that a reader that moves a whole word stays
// inside it; a failed read counts as zero. An argument goes to each read in a copy of its own, since a read
// hands its arguments back.
template <typename T>
LiveAndCached<T> ReadLiveAndCached(IDriverInstance* driver, LPCWSTR key, int type, int size,
                                   ReadEndpoint endpoint = ReadEndpoint::Current,
                                   std::optional<int32_t> argument = std::nullopt) {
  static_assert(sizeof(T) <= sizeof(uint32_t), "a value of one word at most");
  auto read = [&](int fromCache) {
    uint32_t word = 0;
    void* buffer = &word;
    int32_t copy = argument.value_or(0);
    void* args = &copy;
    void** argsBuffer = argument ? &args : nullptr;
    const int result =
        endpoint == ReadEndpoint::DefaultRender
            ? driver->GetPropertyOnDefaultRender(key, &buffer, type, size, argsBuffer, argument ? kValueInteger : 0,
                                                 0, 0, fromCache)
            : driver->GetProperty(key, &buffer, type, size, argsBuffer, argument ? kValueInteger : 0, 0, 0,
                                  fromCache);
    if (result != kResultOk) word = 0;
    T value;
    if constexpr (std::is_floating_point_v<T>) {
      std::memcpy(&value, &word, sizeof value);
    } else {
      value = static_cast<T>(word);
    }
    return value;
  };
  LiveAndCached<T> values;
  values.live = read(0);
  values.cached = read(1);
  return values;
}
