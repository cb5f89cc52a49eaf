// libFuzzer target: the preview program's requests as Marlow handles them.
#include <QGuiApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/preview_entry.h"

// Runs each input through PreviewMessagesEntry under one offscreen Qt application, aborting on
// false.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    // Qt keeps references to argc and argv, hence static; the platform must be set before
    // construction.
    static QGuiApplication* app = (::setenv("QT_QPA_PLATFORM", "offscreen", 1), new QGuiApplication(argc, argv));
    (void)app;
    if (!fuzzentry::PreviewMessagesEntry({data, size})) std::abort();
    return 0;
}
