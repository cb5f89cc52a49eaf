/*
 * Copies one track's raw frames behind a WAV header into a staged file, which takes the target's
 * name only at Commit. A single result code steers the run: the first failure or cancel ends the
 * copy loop and skips Commit, while the descriptor is closed either way.
 */
#include "document/wav_export_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "common/wave_header.h"
#include "byteio/staged_file.h"

namespace {

// Frames moved per read: large enough for streaming speed, small enough to
// answer a cancel at once.
constexpr uint32_t kFramesPerRead = 32;
// A WAV file's sizes are 32-bit.
constexpr uint64_t kMaxWaveFrames = (UINT32_MAX - 36) / kRawFrameBytes;

// Loops because write may take only part of the data; an error or a write of nothing counts as
// failure.
bool WriteAll(int fd, const uint8_t* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t written = ::write(fd, data, bytes);
        if (written <= 0) return false;
        data += written;
        bytes -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

EngineErrorCode WavExportJob::Execute() {
    if (track_ >= table_.tracks.size() || !table_.readRaw) return kErrFailed;
    const TrackRow& row = table_.tracks[track_];
    if (row.frames == 0) return kErrFailed;
    // Must precede the header, whose data size is cast to 32 bits below.
    if (row.frames > kMaxWaveFrames) return kErrFileTooLarge;
    StagedFile file(target_);
    if (!file.Prepare()) return kErrCreateFile;
    // Writes through a duplicate, so it can be closed and its error checked here while StagedFile
    // keeps its own descriptor for Commit.
    const int fd = ::fcntl(file.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return kErrCreateFile;
    uint8_t header[kCdWaveHeaderBytes];
    PutCdWaveHeader(header, static_cast<uint32_t>(row.frames * kRawFrameBytes));
    EngineErrorCode result = WriteAll(fd, header, sizeof header) ? kErrSuccess : kErrWriteFile;
    std::vector<uint8_t> buffer(size_t{kFramesPerRead} * kRawFrameBytes);
    for (uint64_t done = 0; result == kErrSuccess && done < row.frames;) {
        if (Report({JobPhase::Extracting, done, row.frames, target_})) {
            result = kErrCancelled;
            break;
        }
        // The last read may be shorter: 100 frames go as 32, 32, 32 and 4.
        const uint32_t frames = static_cast<uint32_t>(std::min<uint64_t>(kFramesPerRead, row.frames - done));
        const uint32_t bytes = frames * kRawFrameBytes;
        if (!table_.readRaw((row.startFrame + done) * kRawFrameBytes, buffer.data(), bytes)) result = kErrReadImageData;
        else if (!WriteAll(fd, buffer.data(), bytes)) result = kErrWriteFile;
        done += frames;
    }
    // A last chance to cancel, before the file gets its name.
    if (result == kErrSuccess && Report({JobPhase::Extracting, row.frames, row.frames, target_})) result = kErrCancelled;
    // A close error counts as a failed write, but never replaces an earlier reason.
    if (::close(fd) != 0 && result == kErrSuccess) result = kErrWriteFile;
    if (result == kErrSuccess && file.Commit() != 0) result = kErrWriteFile;
    return result;
}
