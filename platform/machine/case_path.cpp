#include "platform/machine/case_path.h"

#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/base/wstring.h"

namespace sim {
namespace {

bool ValidComponent(const std::u16string& component) {
  constexpr std::u16string_view kForbidden = u"/\\:*?\"<>|";
  if (component.empty()) return false;
  for (char16_t c : component)
    if (c < 0x20 || kForbidden.find(c) != std::u16string_view::npos) return false;
  return true;
}

// The entry of `folder` that the system would take for `name`, if any.
std::optional<std::filesystem::path> FindEntry(const std::filesystem::path& folder,
                                               const std::u16string& name) {
  const std::string exact = Utf16ToUtf8(name);
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(folder / exact, error))) return folder / exact;
  std::optional<std::filesystem::path> best;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string candidate = entry.path().filename().string();
    if (!EqualWideNoCase(Utf8ToUtf16(candidate), name)) continue;
    if (!best || candidate < best->filename().string()) best = entry.path();
  }
  return best;
}

}  // namespace

PathResolution ResolveCaseInsensitive(const std::filesystem::path& base,
                                      std::span<const std::u16string> components) {
  std::vector<std::filesystem::path> stack{base};
  for (size_t i = 0; i < components.size(); ++i) {
    const std::u16string& component = components[i];
    if (component == u".") continue;
    if (component == u"..") {
      if (stack.size() == 1) return {PathLookup::Escapes, {}};
      stack.pop_back();
      continue;
    }
    if (!ValidComponent(component)) return {PathLookup::InvalidName, {}};
    std::error_code error;
    if (!std::filesystem::is_directory(stack.back(), error)) return {PathLookup::PathNotFound, {}};
    std::optional<std::filesystem::path> entry = FindEntry(stack.back(), component);
    if (!entry) {
      const bool last = i + 1 == components.size();
      if (!last) return {PathLookup::PathNotFound, {}};
      return {PathLookup::NameNotFound, stack.back() / Utf16ToUtf8(component)};
    }
    stack.push_back(*entry);
  }
  return {PathLookup::Found, stack.back()};
}

}  // namespace sim
