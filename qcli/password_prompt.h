// The two callbacks qcli hands to the UIF code: the password question at the
// console and the progress of a verification.
#pragma once

#include <cstdint>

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

// The verification progress callback: user points at the last percent
// printed (uint32_t); the field is rewritten when the percent changes.
uint8_t PrintVerifyProgress(void* user, uint64_t total, uint64_t done);
