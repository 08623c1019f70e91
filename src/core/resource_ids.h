#pragma once
// Identifiers of the embedded resources, shared by the resource script and the code (so plain macros).

#define KORVALE_ICON_BOOTSTRAPPER 1
#define KORVALE_ICON_CLIENT 2
#define KORVALE_IMAGE_WINDOW_ICON 101
#define KORVALE_IMAGE_LOGO 102
