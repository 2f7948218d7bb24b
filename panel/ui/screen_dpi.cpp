/*
 * Defines the shared density value, which reads 96 until something assigns it.
 */
#include "panel/ui/panel_services.h"

int ScreenDpi = 96;
