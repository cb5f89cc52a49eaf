// The -conv dispatcher: a data file whose descriptor lies beside it (.mdf and
// .mds, .img and .ccd, .bin and .cue) is converted through the descriptor,
// and read on its own only when the descriptor does not open. A descriptor
// that opened and then failed is the answer: the data file read without it
// would convert into something else and pass for a success.
#include <sys/stat.h>

#include "containers/image_factory.h"
#include "qcli/convert_image.h"
#include "qcli/convert_support.h"
#include "qcli/later_commands.h"
#include "qcli/run_state.h"

namespace {

using Writer = EngineErrorCode (*)(const std::string& source, const std::string& target);

Writer WriterFor(const std::string& format) {
    if (format == "iso") return ConvertToIso;
    if (format == "cue") return ConvertToCueBin;
    return ConvertToNrg;
}

bool Exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

void ConvertImage(RunOutcome& outcome, const std::string& source, const std::string& target,
                  const std::string& format) {
    const Writer write = WriterFor(format);
    // Only the companion's own failure is forgotten when the data file then
    // converts; a failure earlier in the run stays in the outcome.
    const std::string companion = CompanionDescriptorName(source);
    EngineErrorCode code = 0;
    bool done = false;
    if (!companion.empty() && Exists(companion)) {
        code = write(companion, target);
        done = code != kErrNotImageFile && code != convert::kErrNoImageObject;
    }
    if (!done) code = write(source, target);
    if (code != 0) outcome.Fail();
}
