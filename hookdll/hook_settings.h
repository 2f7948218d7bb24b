// Reading the current user's hook settings at attach and deciding on the process's name.
#pragma once

// Processes that are never served; ended by an empty entry.
extern const char HookExclusionList[26][256];

// Fills the process name and flags and `HookSettings`, then applies `HookExclusionList`.
void LoadHookSettings();
