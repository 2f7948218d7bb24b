// What the markup library calls of the control panel's shell and of its profiles. The shell and the
// profile panel define these; tests and tools link the stand-in of panel/ui/testing instead.
#pragma once

#include <string>

#include "panel/ui/rect.h"

class IHandler;
class IRvlObject;
class IxSkinObject;

// The handler factory: a new handler for a window or panel name, null for names it does not know.
IHandler* CreateHandler(const std::u16string& name);

// A text beginning with "ml_" is replaced by its translation in the chosen language; a key without one
// (or with an empty one), and any other text, comes back unchanged.
std::u16string TranslateText(const std::u16string& text);

// Unchanged when empty or when its second character is ':'; otherwise the skin folder followed by it.
std::u16string ResolveSkinPath(const std::u16string& path);

// The application's skin folder, with its trailing backslash.
std::u16string GetAppSkinFolder();

// The skin object of the application's main window (it carries the main handler); null before it exists.
IxSkinObject* GetMainWindowSkinObject();

// The main handler places its page frame at the rectangle and opens the start page there.
void OpenStartPage(IHandler* mainHandler, const RECT& rect);

// The profile panel's handler builds its profile lists under the element at the rectangle (once, and only
// while a device is present).
void LoadProfileLists(IHandler* profileHandler, IRvlObject* parent, const RECT& rect);

// The screen's logical pixels per inch, which the main window sets while it initialises.
extern int ScreenDpi;
