// The two real-mode programs of a multi-boot disc, carried by the program:
// id 140 the El Torito loader ("loader.bin"), id 141 the menu program
// ("mboot.bin"). Both are ours, assembled from boot/loader/ at build time.
#pragma once

inline constexpr int kLoaderResourceId = 140;
inline constexpr int kMenuProgramResourceId = 141;

// Writes the resource with that id to target (created or truncated); 1 when
// it was written whole, 0 for an unknown id or a file that cannot be written.
// The module argument is kept for callers that name one; only the program's
// own resources exist.
int ExtractDriverResource(const char* target, const void* module, int id);
