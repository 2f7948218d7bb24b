// The program image "Tessary.exe".
#include "platform/win32/process_images.h"

int RunTessary(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);

RV_PROGRAM_IMAGE(RunTessary, false, false);
