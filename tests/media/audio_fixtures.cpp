/*
 * Builds sound files by running shell commands, keeps each finished clip in a shared folder, and
 * takes such files apart byte by byte. CdWave and the MP3 makers go through MakeSoundClip, which
 * hands back a copy in the caller's folder. Mp3WithTail and DamagedMp3 then edit the bytes of a
 * whole MP3 in memory and write the result under the asked name. Failures add a test failure and
 * come back as an empty path or vector, so callers check for empty before going on.
 */
#include "tests/media/audio_fixtures.h"

#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

namespace mediatest {

namespace fs = std::filesystem;

fs::path MakeSoundClip(const fs::path& folder, const std::string& name, const std::string& tool,
                       const std::string& command) {
    if (!testsupport::RequireTool(tool)) return {};
    // The kept clip is found by name alone. A changed command needs a new name or an emptied
    // audio-clips folder, or the old sound is copied again.
    const auto kept = fs::path(QUARNELL_TEST_SCRATCH).parent_path() / "audio-clips" / name;
    if (!fs::exists(kept)) {
        fs::create_directories(kept.parent_path());
        // The process id keeps test processes that make the same clip at once out of each other's
        // output. The rename below then shows the others only a finished file.
        const auto part = kept.parent_path() / (std::to_string(getpid()) + "." + name);
        const auto result = testsupport::RunCommand("OUT=" + testsupport::ShellQuote(part.string()) + "; " + command +
                                                    " >/dev/null 2>&1");
        std::error_code ec;
        if (result.status != 0 || !fs::exists(part)) {
            fs::remove(part, ec);
            ADD_FAILURE() << tool << " could not make " << name << ": " << command;
            return {};
        }
        fs::rename(part, kept, ec);
        if (ec) {
            ADD_FAILURE() << "could not keep " << name << ": " << ec.message();
            return {};
        }
    }
    const auto out = folder / name;
    fs::copy_file(kept, out, fs::copy_options::overwrite_existing);
    return out;
}

fs::path CdWave(const fs::path& folder, const std::string& name, double seconds) {
    const std::string length = std::to_string(seconds);
    return MakeSoundClip(folder, name, "sox",
                         "sox -n -r 44100 -c 2 -b 16 -e signed-integer -t wav \"$OUT\" synth " + length +
                             " sine 200-2000 sine 300-900 vol 0.5");
}

namespace {

// The byte length of the MPEG-1 Layer III frame whose header is at h; 0 when
// h holds no such header.
size_t Mp3FrameBytes(const uint8_t* h) {
    static constexpr uint32_t kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr uint32_t kRates[4] = {44100, 48000, 32000, 0};
    // The mask drops the lowest bit, which tells whether a CRC follows, so FA and FB both pass.
    const bool mpeg1Layer3 = h[0] == 0xFF && (h[1] & 0xFE) == 0xFA;
    const uint32_t kbps = kKbps[h[2] >> 4], rate = kRates[(h[2] >> 2) & 3];
    // The zeros in the tables stand for the free-format, forbidden and reserved indexes. Returning
    // here also keeps a zero rate out of the division.
    if (!mpeg1Layer3 || kbps == 0 || rate == 0) return 0;
    // At 192 kbps and 44100 Hz the division gives 626, and a set padding bit makes it 627.
    return 144000 * kbps / rate + ((h[2] >> 1) & 1);
}

fs::path WholeMp3(const fs::path& folder, const std::string& name) {
    // The prefix keeps the whole clip from sharing a path with the edited file that callers write
    // as name in the same folder.
    return MakeSoundClip(folder, "whole-" + name, "lame",
                         "sox -n -r 44100 -c 2 -t wav - synth 6 sine 300-3000 vol 0.5 | lame -S -b 192 - \"$OUT\"");
}

}  // namespace

fs::path Mp3WithTail(const fs::path& folder, const std::string& name, const std::string& tail, bool id3v1) {
    const fs::path whole = WholeMp3(folder, name);
    if (whole.empty()) return {};
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(whole);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    // An ID3v1 tag is found by its place in the last 128 bytes of the file, so it has to go in
    // after the tail.
    if (id3v1) {
        std::string tag = "TAGTitle";
        tag.resize(128, '\0');
        tag[127] = static_cast<char>(12);  // genre
        bytes.insert(bytes.end(), tag.begin(), tag.end());
    }
    const fs::path out = folder / name;
    testsupport::WriteFileBytes(out, bytes);
    return out;
}

std::string Lyrics3Tag(size_t lyricBytes) {
    std::string lyrics;
    // Whole lines are added until the length is reached, so the text may run over. The seconds
    // stay between 10 and 59, always two digits.
    for (int line = 1; lyrics.size() < lyricBytes; ++line)
        lyrics += "[00:" + std::to_string(10 + line % 50) + ".00]La la la, line " + std::to_string(line) + "\r\n";
    char size[16];
    std::snprintf(size, sizeof size, "%05zu", lyrics.size());
    std::string fields = std::string("IND00002") + "10" + "LYR" + size + lyrics;
    // The size counts LYRICSBEGIN (11 bytes) and the fields, but not its own six digits or the end
    // mark. For lyricBytes 1, one line of 28 bytes makes 46 bytes of fields and the size 000057.
    std::snprintf(size, sizeof size, "%06zu", fields.size() + 11);
    return "LYRICSBEGIN" + fields + size + "LYRICS200";
}

fs::path DamagedMp3(const fs::path& folder, const std::string& name, size_t noiseBytes) {
    const fs::path whole = WholeMp3(folder, name);
    if (whole.empty()) return {};
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(whole);
    // Walk the frames to a quarter of the file: the noise goes in at the
    // start of the frame found there.
    size_t at = 0;
    // Stops at the first frame start at or past the quarter mark. The file must begin with a
    // frame, since anything else there ends the walk as a failure.
    while (at + 4 <= bytes.size() && at < bytes.size() / 4) {
        const size_t frame = Mp3FrameBytes(bytes.data() + at);
        if (frame == 0) {
            ADD_FAILURE() << "no MPEG frame at byte " << at << " of " << whole;
            return {};
        }
        at += frame;
    }
    const std::string noise = testsupport::PatternBytes(noiseBytes, 124);
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), noise.begin(), noise.end());
    const fs::path out = folder / name;
    testsupport::WriteFileBytes(out, bytes);
    return out;
}

std::vector<uint8_t> Mpg123Samples(const fs::path& folder, const fs::path& mp3, bool stereo) {
    if (!testsupport::RequireTool("mpg123")) return {};
    const auto wav = folder / (mp3.stem().string() + ".mpg123.wav");
    const auto result = testsupport::RunCommand(std::string("mpg123 -q ") + (stereo ? "--stereo " : "") + "-w " + testsupport::ShellQuote(wav.string()) + " " +
                                                testsupport::ShellQuote(mp3.string()));
    EXPECT_EQ(result.status, 0) << "mpg123 -w failed on " << mp3;
    return WaveData(wav);
}

std::vector<uint8_t> WaveData(const fs::path& wav) {
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(wav);
    // Walk the chunks: tools put LIST chunks before the data.
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | uint32_t(bytes[at + 7]) << 24;
        if (std::string(bytes.begin() + at, bytes.begin() + at + 4) == "data") {
            // A declared size that runs past the end of the file is cut to the bytes present.
            const size_t end = std::min<size_t>(bytes.size(), at + 8 + size_t(size));
            return {bytes.begin() + at + 8, bytes.begin() + end};
        }
        // Chunks are padded to an even length that the size field leaves out: a size of 5 moves on
        // by 14.
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no data chunk in " << wav;
    return {};
}

}  // namespace mediatest
