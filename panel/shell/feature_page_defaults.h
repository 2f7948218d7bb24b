// The feature pages' start-up defaults, which the page families give from where they live
// (panel/handlers/page_defaults.cpp); the driver instance calls them once per endpoint as it starts.
#pragma once

#include <functional>

// `supported` answers for one feature word on that endpoint as the driver instance's IsFeatureSupported
// does for the endpoint's name followed by the word.
void EnsureFeaturePageDefaults(int code, bool capture, const std::function<int(const char16_t* feature)>& supported);
