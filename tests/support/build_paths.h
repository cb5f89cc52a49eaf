// Where the tests find the source tree, the built programs and their scratch
// folder. Every test file sees this header first (a forced include), so the
// folders are asked of one compiled file at run time instead of written into
// each test's compile line: a clone in another folder then compiles the same
// text and finds every test object in the compiler cache.
#pragma once

namespace testsupport {

const char* BuildSourceDir();
const char* BuildBinDir();
const char* BuildTestScratch();
const char* BuildLayerCheckDir();
const char* BuildScriptedEngine();

}  // namespace testsupport

#define QUARNELL_SOURCE_DIR (::testsupport::BuildSourceDir())
#define QUARNELL_BIN_DIR (::testsupport::BuildBinDir())
#define QUARNELL_TEST_SCRATCH (::testsupport::BuildTestScratch())
#define QUARNELL_LAYER_CHECK_DIR (::testsupport::BuildLayerCheckDir())
#define MARLOW_SCRIPTED_ENGINE (::testsupport::BuildScriptedEngine())
