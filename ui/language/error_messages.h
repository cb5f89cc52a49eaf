// Engine result codes as the texts shown to the user, in the current language.
#pragma once

#include <string>

#include "byteio/engine_error.h"

class CorvinMultiLanguage;

// First code of the disk-image engine's results.
inline constexpr EngineErrorCode kDiskImageErrorBase = 0x40000;

// Never fails: a code without a numbered string gives the engine's English
// text, which is "Unknown Error" for codes the engine has no text for.
std::string ErrorMessageText(const CorvinMultiLanguage& language, EngineErrorCode code);

// The box of a save, export or burn of an audio CD that stopped because a
// track's file could not be read: names that file.
std::string UnreadFileText(const CorvinMultiLanguage& language, const std::string& path);
