/*
 * Joins the build's folder macros, which must be string literals, with fixed suffixes at compile
 * time; the returned pointers stay valid throughout the run.
 */
#include "tests/support/build_paths.h"

namespace testsupport {

const char* BuildSourceDir() { return QUARNELL_BUILD_SOURCE_DIR; }
const char* BuildBinDir() { return QUARNELL_BUILD_BINARY_DIR "/bin"; }
const char* BuildTestScratch() { return QUARNELL_BUILD_BINARY_DIR "/test-scratch"; }
const char* BuildLayerCheckDir() { return QUARNELL_BUILD_BINARY_DIR "/layer_check"; }
const char* BuildScriptedEngine() { return QUARNELL_BUILD_BINARY_DIR "/tests/bin/scripted_preview_engine"; }

}  // namespace testsupport
