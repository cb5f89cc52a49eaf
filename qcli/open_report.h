// Opening the image of a qcli run: the document opens it (or starts a new
// one), then what the open found besides the tree is printed as warnings.
#pragma once

#include <string>

#include "byteio/engine_error.h"

class ImageDocument;

EngineErrorCode OpenOnConsole(ImageDocument& document, const std::string& path);
