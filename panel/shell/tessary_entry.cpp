// The program's one application object lives for the whole run of its entry.
#include "panel/shell/sunglade_app.h"

int RunTessary(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand) {
  CSungladeApp app;
  return AfxWinMain(instance, previous, commandLine, showCommand);
}
