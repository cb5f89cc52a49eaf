// The password question at the console, as the image query callback the UIF
// code takes and as the prompts an image document asks; and the progress of
// a verification.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/document_prompts.h"

class CorvinFile;

// Longest password typed; the rest of the line is dropped.
inline constexpr int kPasswordMaxLength = 255;
// The password buffer a caller gives as the image's query user value.
inline constexpr int kPasswordBufferBytes = 1024;

// The image-file query callback: for request 100 on a UIF image it reads a
// password into the image's query user value (a kPasswordBufferBytes buffer)
// and hands it to the image. Keys are read without echo from a terminal,
// else one line of standard input. Ctrl-C ends qcli with exit code 1.
uint32_t PromptPassword(CorvinFile* file, uint32_t request, void* data, void* answer);

// The document's questions at the console: the password as above; a session
// or a missing part take their defaults, as they always did here.
class ConsolePrompts : public DocumentPrompts {
public:
    bool AskPassword(uint32_t attempt, char* buffer, size_t bytes) override;
};

// The verification progress callback: user points at the last percent
// printed (uint32_t); the field is rewritten when the percent changes.
uint8_t PrintVerifyProgress(void* user, uint64_t total, uint64_t done);
