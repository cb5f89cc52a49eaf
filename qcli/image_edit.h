// qcli's folder and file commands: each runs its edit on the working folder,
// prints one line per node it touches, asks the overwrite query on the
// console and records failures in the run's outcome.
#pragma once

#include <string>

#include "document/image_document.h"

struct OverwriteQueryState;
struct QcliRun;

// -a
void AddOnConsole(QcliRun& run, const std::string& path);
// -x
void ExtractOnConsole(QcliRun& run, const std::string& target, const std::string& pattern);
// -c
void CreateFolderOnConsole(QcliRun& run, const std::string& path);
// -h+ / -h-
void HideOnConsole(QcliRun& run, const std::string& pattern, bool hide);
// -d
void DeleteOnConsole(QcliRun& run, const std::string& pattern);

// The overwrite query: once answer-for-all is on, the remembered answer is
// given without asking; a key that is no answer repeats the last one.
OverwriteAnswer AskOverwriteOnConsole(OverwriteQueryState& state, const OverwriteQuestion& question);
