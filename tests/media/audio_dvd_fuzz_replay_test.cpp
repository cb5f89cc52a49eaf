// Replays the audio and DVD-Video fuzz functions (tests/fuzz/audio_dvd_entry.h)
// on real WAV and MP3 files, a plan that parses, and mutated copies of them.
#include <gtest/gtest.h>

#include <random>

#include "common/byte_order.h"
#include "tests/fuzz/audio_dvd_entry.h"
#include "tests/media/audio_fixtures.h"
#include "tests/support/fixtures.h"

namespace {

std::vector<uint8_t> PlanInput() {
    constexpr size_t kRecord = kIfoHeadBytes + 8;
    std::vector<uint8_t> bytes(kRecord * 4, 0);
    auto put = [&](size_t record, const char* id, uint32_t setSectors, uint64_t fileBytes) {
        uint8_t* r = bytes.data() + record * kRecord;
        if (id) std::memcpy(r, id, 12);
        PutBe32(r + 12, setSectors - 1);
        PutBe32(r + 28, static_cast<uint32_t>((fileBytes + 2047) / 2048 - 1));
        std::memcpy(r + kIfoHeadBytes, &fileBytes, 8);
    };
    put(0, "DVDVIDEO-VMG", 40, 4096);
    put(1, nullptr, 1, 30000);
    put(2, nullptr, 1, 4096);
    put(3, "DVDVIDEO-VTS", 90, 8192);
    return bytes;
}

TEST(AudioDvdFuzzReplay, RealInputsAndMutations) {
    testsupport::ScratchDir dir;
    const auto wav = mediatest::CdWave(dir.path(), "fuzz.wav", 0.2);
    const auto mp3 = mediatest::MakeSoundClip(dir.path(), "fuzz.mp3", "lame",
                                              "sox -n -r 44100 -c 2 -t wav - synth 0.3 sine 440 | lame -S --add-id3v2 "
                                              "--tt T - \"$OUT\"");
    ASSERT_FALSE(wav.empty());
    ASSERT_FALSE(mp3.empty());
    const std::vector<uint8_t> inputs[] = {testsupport::ReadFileBytes(wav), testsupport::ReadFileBytes(mp3), PlanInput()};
    std::mt19937 random(50);
    int n = 0;
    for (const auto& input : inputs) {
        for (int copy = 0; copy < 16; ++copy) {
            std::vector<uint8_t> bytes = input;
            // Mutations land in the headers that steer the parsers (the plan
            // input is all heads).
            const size_t reach = &input == &inputs[2] ? bytes.size() : std::min<size_t>(bytes.size(), 160);
            for (int i = 0; copy > 0 && i < 4; ++i) bytes[random() % reach] = static_cast<uint8_t>(random());
            if (copy % 4 == 3) bytes.resize(random() % bytes.size());
            const auto work = dir / ("w" + std::to_string(++n));
            std::filesystem::create_directories(work);
            EXPECT_TRUE(fuzzentry::WaveAndTagsEntry(bytes, work));
            EXPECT_TRUE(fuzzentry::DvdPlanEntry(bytes));
            std::filesystem::remove_all(work);
            std::filesystem::create_directories(work);
            EXPECT_TRUE(fuzzentry::DvdHostFolderEntry(bytes, work));
        }
    }
    // The unmutated plan input parses: manager, VOB, filler, BUP closing the
    // set, title set and the filler to its declared end.
    const std::vector<uint8_t> plan = PlanInput();
    fuzzentry::BytesFolder folder(plan);
    std::vector<DVDLayoutEntry> entries;
    ASSERT_EQ(PlanDvdLayout(folder, entries), 0);
    EXPECT_EQ(entries.size(), 6u);

    // The same folder on the host with lower-case names, the title set's IFO
    // under both spellings: a new image is made from it.
    std::vector<uint8_t> lowered = plan;
    lowered[fuzzentry::kDvdRecordBytes - 1] = 1;
    lowered[4 * fuzzentry::kDvdRecordBytes - 1] = 3;
    const auto work = dir / "lowered";
    std::filesystem::create_directories(work);
    EXPECT_TRUE(fuzzentry::DvdHostFolderEntry(lowered, work));
    TCorvinDVDControl doc;
    EXPECT_EQ(doc.NewFromVideoTS((work / "VIDEO_TS" / "video_ts.ifo").string()), 0);
    EXPECT_TRUE(IsDVDVideoImage(doc));
}

}  // namespace
