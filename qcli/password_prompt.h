// The password question at the console, as the prompts an image document or
// a job asks; and the progress of a verification.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/document_prompts.h"

// Longest password typed; the rest of the line is dropped.
inline constexpr int kPasswordMaxLength = 255;

// The document's questions at the console: the password read without echo
// from a terminal, else one line of standard input (Ctrl-C ends qcli with
// exit code 1); a session or a missing part take their defaults, as they
// always did here.
class ConsolePrompts : public DocumentPrompts {
public:
    bool AskPassword(uint32_t attempt, char* buffer, size_t bytes) override;
};

// The verification progress callback: user points at the last percent
// printed (uint32_t); the field is rewritten when the percent changes.
uint8_t PrintVerifyProgress(void* user, uint64_t total, uint64_t done);
