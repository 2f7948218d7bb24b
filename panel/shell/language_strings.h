// The cultures the control panel speaks and the culture of the running system.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

inline constexpr int kCultureCount = 17;
// In the order their "common.xaml" files are read.
inline constexpr LPCWSTR CultureNames[kCultureCount] = {
    u"da-DK", u"de-DE", u"en-US", u"es-ES", u"fr-FR", u"id-ID", u"it-IT", u"ja-JP", u"ko-KR",
    u"nl-NL", u"pt-PT", u"ru-RU", u"sv-SE", u"th-TH", u"tr-TR", u"zh-CN", u"zh-TW",
};

// Exactly one of the culture names: anything else never becomes part of a path.
bool IsCultureName(std::u16string_view name);

// The culture of the system's default locale ("en-US" for a language the panel does not speak).
std::u16string GetSystemCultureName();
