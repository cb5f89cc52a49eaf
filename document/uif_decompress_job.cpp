/*
 * Checks a UIF file, unpacks it and puts the resulting files in place. Execute settles all output
 * names first, stages each, writes the companions, copies the data in pieces, and commits only
 * after the data file has closed without error. Fail keeps the detailed outcome while the engine
 * gets a coarser code; a cancel returns its own code and leaves the outcome as it was. Report
 * answers true to stop, while the checker's callback answers nonzero to go on.
 */
#include "document/uif_decompress_job.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "common/byte_order.h"
#include "containers/corvin_file.h"
#include "containers/uif_file.h"
#include "containers/uif_writer.h"
#include "document/document_prompts.h"
#include "byteio/staged_file.h"

namespace {

// UIF trailer versions.
constexpr uint32_t kPlainImageVersion = 8;
constexpr uint32_t kCdImageVersion = 9;
// Pieces of the copy.
constexpr uint32_t kCopyPiece = 256 * 1024;
// A CCD record: the two lengths after the kind.
constexpr size_t kCcdLengths = 8;

struct VerifyBridge {
    std::function<bool(uint64_t, uint64_t)> step;
};

// The checker passes total before done and the bridge takes done first, so the two are swapped
// here.
uint8_t VerifyStep(void* user, uint64_t total, uint64_t done) {
    return static_cast<VerifyBridge*>(user)->step(done, total) ? 1 : 0;
}

// stat follows links, so a dangling link counts as absent. A directory is left out and brings up
// no overwrite question.
bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// One output staged beside its name.
struct Output {
    std::string path;
    std::unique_ptr<StagedFile> staged;
};

bool WriteWhole(const std::string& path, const std::string& bytes) {
    CorvinFile file;
    if (!file.Create(path.c_str())) return false;
    // Empty bytes skip the write, but Create has already made the file, so an empty companion
    // still counts as written.
    const bool written = bytes.empty() || file.Write(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size();
    file.Close();
    return written && file.closeError == 0;
}

}  // namespace

std::string CutFileExtension(const std::string& path) {
    const size_t name = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: /a.b/disc stays whole, while /a/disc.x.iso
    // becomes /a/disc.x.
    if (dot == std::string::npos || (name != std::string::npos && dot < name)) return path;
    return path.substr(0, dot);
}

bool SplitUifCompanions(const uint8_t* record, size_t size, std::vector<UifCompanion>& companions,
                        std::string& dataExtension) {
    companions.clear();
    if (record == nullptr || size < 4) return false;
    const uint32_t kind = ReadLe32(record);
    const char* rest = reinterpret_cast<const char*>(record + 4);
    const size_t restSize = size - 4;
    switch (kind) {
    case 1:
        companions.push_back({".cue", std::string(rest, restSize)});
        dataExtension = ".bin";
        return true;
    case 2:
        companions.push_back({".mds", std::string(rest, restSize)});
        dataExtension = ".mdf";
        return true;
    case 3: {
        if (restSize < kCcdLengths) return false;
        const uint64_t ccd = ReadLe32(record + 4), sub = ReadLe32(record + 8);
        // Summed in 64 bits, two 32-bit lengths cannot wrap. With size 20, restSize is 16 and 8
        // bytes hold data: lengths 5 and 3 fit, with .sub starting at record byte 17, while 5 and
        // 4 are refused.
        if (ccd + sub > restSize - kCcdLengths) return false;
        if (ccd) companions.push_back({".ccd", std::string(rest + kCcdLengths, ccd)});
        if (sub) companions.push_back({".sub", std::string(rest + kCcdLengths + ccd, sub)});
        dataExtension = ".img";
        return true;
    }
    case 4:
        dataExtension = ".nrg";
        return true;
    default:
        return false;
    }
}

EngineErrorCode UifDecompressJob::Fail(Outcome outcome) {
    outcome_ = outcome;
    return outcome == kNotUif ? kErrNotImageFile : kErrFailed;
}

EngineErrorCode UifDecompressJob::Execute() {
    uint32_t version = 0, revision = 0;
    if (!IsUIFImage(source_.c_str(), &version, &revision)) return Fail(kNotUif);
    if (revision >= kNewestUifRevision) return Fail(kNewerRevision);
    VerifyBridge bridge{[this](uint64_t done, uint64_t total) {
        return !Report({JobPhase::Verifying, done, total, source_});
    }};
    // A stopped check and a failed one both come back false; the cancel flag tells them apart.
    if (!VerifyUIFImage(source_.c_str(), VerifyStep, &bridge))
        return CancelRequested() ? kErrCancelled : Fail(kVerifyFailed);

    PromptedQuery query(prompts_);
    // Declared after query, so the reader is destroyed first and its queryUser never outlives what
    // it points to.
    CorvinUIFFile reader;
    reader.queryCallback = AnswerImageQuery;
    reader.queryUser = &query;
    if (!reader.Open(source_.c_str(), "rb")) return Fail(kOpenFailed);

    // The outputs and their bytes, all named before anything is written.
    const std::string base = CutFileExtension(target_);
    std::vector<UifCompanion> companions;
    std::string dataExtension = ".iso";
    if (version == kCdImageVersion) {
        _bufferPtr<char> record;
        if (!reader.ReadSideRecord("blss", record) ||
            !SplitUifCompanions(reinterpret_cast<const uint8_t*>(record.Data()), record.Capacity(), companions,
                                dataExtension))
            return Fail(kNoCompanions);
    } else if (version != kPlainImageVersion) {
        return Fail(kNotUif);
    }
    std::vector<Output> outputs;
    outputs.push_back({base + dataExtension, nullptr});
    for (const UifCompanion& companion : companions) outputs.push_back({base + companion.extension, nullptr});
    for (Output& output : outputs) {
        // Without an overwrite callback an existing file counts as declined. No output has been
        // committed at this point.
        if (Exists(output.path) && !(overwrite_ && overwrite_(output.path))) {
            Cancel();
            return kErrCancelled;
        }
        output.staged = std::make_unique<StagedFile>(output.path);
        if (!output.staged->Prepare()) {
            if (output.staged->RefusedLink().empty()) return Fail(kNoTarget);
            // Set by hand because Fail would return kErrFailed and lose the link refusal.
            outcome_ = kNoTarget;
            AddLinkRefusal(output.staged->RefusedLink());
            return kErrTargetLink;
        }
    }
    // outputs[0] is the data file, so companion i belongs to outputs[i + 1].
    for (size_t i = 0; i < companions.size(); ++i)
        if (!WriteWhole(outputs[i + 1].staged->DescriptorPath(), companions[i].bytes)) return Fail(kNoTarget);

    CorvinFile data;
    if (!data.Create(outputs[0].staged->DescriptorPath().c_str())) return Fail(kNoTarget);
    reader.Seek(0, 0, 2);
    const uint64_t total = reader.Tell();
    reader.Seek(0, 0, 0);
    std::vector<char> piece(kCopyPiece);
    uint64_t done = 0;
    Outcome failed = kOk;
    if (Report({JobPhase::Converting, 0, total, target_})) failed = kOther;
    while (failed == kOk && done < total) {
        // An image of 614400 bytes goes in pieces of 262144, 262144 and 90112. An empty image
        // skips the loop and still yields an empty file.
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(kCopyPiece, total - done));
        if (reader.Read(piece.data(), want) != want) failed = kShortRead;
        else if (data.Write(piece.data(), want) != want) failed = kNoTarget;
        else if (done += want; Report({JobPhase::Converting, done, total, target_})) failed = kOther;
    }
    data.Close();
    // Closing can reveal a write that failed late; an earlier failure keeps its own outcome.
    if (data.closeError != 0 && failed == kOk) failed = kNoTarget;
    // Asked before failed, since a stop from Report also sets kOther and would otherwise come back
    // as kErrFailed.
    if (CancelRequested()) return kErrCancelled;
    if (failed != kOk) return Fail(failed);
    for (Output& output : outputs) {
        if (output.staged->Commit() != 0) return Fail(kNoTarget);
        written_.push_back(output.path);
    }
    outcome_ = kOk;
    return kErrSuccess;
}
