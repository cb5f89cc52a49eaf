// Chooses the image-file class for a path. The factory only builds the object;
// the caller sets the query callback and calls Open (or Create).
#pragma once

#include "containers/corvin_file.h"

// A new image-file object for the path, never nullptr. forceGeneric 1 asks for
// the reader of last resort (after the tests that identify a file by its
// content regardless of the caller's wish).
CorvinFile* CreateImageFile(const char* path, int forceGeneric);
