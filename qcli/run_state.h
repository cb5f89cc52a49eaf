// State shared by every command of one qcli run.
#pragma once

#include <string>

#include "imagemodel/engine_error.h"

// The run's failure record: 0 while nothing failed, else 1 for qcli's own
// failures or the engine's code. The exit code depends only on it.
extern EngineErrorCode g_QcliErrorState;

// Answers to the overwrite query: once answer-for-all is on, the remembered
// answer is used without asking.
struct OverwriteQueryState {
    bool answerForAll = false;
    bool answerYes = false;
};
extern OverwriteQueryState g_OverwriteQuery;

// Result of qcli operations whose part of the engine is not in this build.
inline constexpr EngineErrorCode kQcliNotAvailable = -1;
// -a named the opened image file itself.
inline constexpr EngineErrorCode kQcliAddsItself = -2;
// A plain name (no wildcard) named no entry of the folder.
inline constexpr EngineErrorCode kQcliNameNotFound = -3;
// The folder extracted held entries that opening the image left out.
inline constexpr EngineErrorCode kQcliDamageLeftOut = -4;

// The text of a qcli or engine result code.
std::string QcliErrorText(EngineErrorCode code);

// Prints "error - " and the text of code in red, then "\n", and records the
// failure.
void ReportFailure(EngineErrorCode code);
