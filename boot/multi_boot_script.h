// The texts built from a multi-boot menu: the plain menu of the preview and
// the script the menu program on the disc runs, with the hot-key names they
// share.
#pragma once

#include <cstdint>
#include <string>

// Writes the loader's name of a hot key (a virtual-key code, plus 0x2000 for
// Shift or 0x8000 for Alt); false, with name untouched, when it has none.
bool GetBootKeyName(uint16_t keyCode, std::string& name);
