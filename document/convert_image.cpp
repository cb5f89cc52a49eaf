// The conversion dispatcher: a data file whose descriptor lies beside it is
// converted through the descriptor, and read on its own only when the
// descriptor does not open. A descriptor that opened and then failed is the
// answer: the data file read without it would convert into something else
// and pass for a success.
#include <sys/stat.h>

#include "containers/dmg_file.h"
#include "containers/image_factory.h"
#include "document/convert_image.h"
#include "document/convert_support.h"
#include "volumefs/apple_partition_map.h"

namespace {

using Writer = EngineErrorCode (*)(const std::string& source, const std::string& target, ConvertListener& listener,
                                   DocumentPrompts* prompts);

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

EngineErrorCode ConvertImageFile(const std::string& source, const std::string& target, const std::string& format,
                                 ConvertListener& listener, DocumentPrompts* prompts) {
    const Writer write = WriterFor(format);
    const std::string companion = CompanionDescriptorName(source);
    if (!companion.empty() && Exists(companion)) {
        const EngineErrorCode code = write(companion, target, listener, prompts);
        if (code != kErrNotImageFile && code != convert::kErrNoImageObject) return code;
    }
    return write(source, target, listener, prompts);
}

EngineErrorCode ConvertNonAppleImageFile(const std::string& source, const std::string& target,
                                         const std::string& format, ConvertListener& listener,
                                         DocumentPrompts* prompts) {
    if (IsUDIFImage(source.c_str()) || IsHFSImage(source.c_str())) {
        listener.Failed(kErrHfsImage, false, 0, {});
        return kErrHfsImage;
    }
    return ConvertImageFile(source, target, format, listener, prompts);
}
