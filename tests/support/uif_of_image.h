// A UIF of an image file, written with the default options (no password), as
// the tests that read or burn one need it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "containers/corvin_file.h"
#include "containers/uif_writer.h"

namespace testsupport {

// Writes the UIF of the plain image file image to uif; a failure fails the
// calling test.
inline void WriteUifOf(const std::filesystem::path& image, const std::filesystem::path& uif) {
    UIFSaveOptions options;
    InitUIFSaveOptions(options);
    CorvinFile source, output;
    ASSERT_TRUE(source.Open(image.c_str(), "rb"));
    ASSERT_TRUE(output.Create(uif.c_str()));
    ASSERT_TRUE(WriteUIFImage(&source, &output, options)) << options.result;
    output.Close();
}

}  // namespace testsupport
