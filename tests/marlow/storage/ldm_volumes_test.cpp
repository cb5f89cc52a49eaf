// Dynamic volumes over MBR and GPT disks written by ldm_disks.cpp: Marlow and
// ldmtool agree on every volume (type, size, chunk, partition starts and
// sizes), each volume reads as the pattern laid into it, and volumes with a
// disk withheld read or fail by their redundancy.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <regex>

#include "marlow/storage/hard_drive.h"
#include "marlow/storage/hdd_manager.h"
#include "marlow/storage/ldm/ldm_manager.h"
#include "marlow/storage/ldm/ldm_tree.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/storage/ldm_disks.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace ldmtest;

namespace {

// Members are built in declaration order, which matters here: raid takes a pointer to disks, and
// ldm takes pointers to both. The images must be registered before the rescans.
struct Scanned {
    THddManager disks;
    TRaidManager raid{&disks};
    TLdmManager ldm{&disks, &raid};
    explicit Scanned(const std::vector<fs::path>& files) {
        disks.IncludeFloppy = false;
        for (const fs::path& f : files) EXPECT_NE(disks.FindByName(Utf8ToWide(f.string())), nullptr);
        raid.Rescan();
        ldm.Rescan();
    }
    // The volume whose size and type match; null when none.
    TRaidVolume* Find(const Volume& v) {
        // Just the simple kind needs mapping; the others already equal the type value. Type is
        // needed beside size because Volume1 and Raid1 both have 2048 sectors.
        const uint8_t type = v.kind == 1 ? kRaidSimple : v.kind;
        for (int32_t i = 0; i < ldm.Count(); ++i) {
            auto* volume = dynamic_cast<TRaidVolume*>(ldm.Device(i));
            if (volume && volume->Info.Type == type && volume->Info.SizeInSector == v.size) return volume;
        }
        return nullptr;
    }
};

// Takes the value after the key, quoted or bare, up to the next quote, comma or line end. An
// absent key gives an empty string, on which std::stoll would throw.
std::string Field(const std::string& json, const std::string& key) {
    std::smatch m;
    const std::regex re("\"" + key + "\" : \"?([^\",\\n]*)\"?");
    return std::regex_search(json, m, re) ? m[1].str() : "";
}

std::vector<std::string> Partitions(const std::string& json) {
    std::vector<std::string> names;
    const size_t at = json.find("\"partitions\"");
    if (at == std::string::npos) return names;
    const std::string list = json.substr(at, json.find(']', at) - at);
    const std::regex re("\"([^\"]+)\"");
    // Skips the 12 characters of the quoted key itself, so that it is not returned as a partition
    // name.
    for (auto it = std::sregex_iterator(list.begin() + 12, list.end(), re); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1].str());
    return names;
}

std::string Ldmtool(const Group& g, const std::string& what) {
    std::string command = "ldmtool";
    for (const fs::path& d : g.disks) command += " -d " + testsupport::ShellQuote(d.string());
    // Errors and exit status are dropped: a failed run shows as output without the wanted fields,
    // which the caller's checks then report.
    return testsupport::RunCommand(command + " show " + what + " 2>/dev/null").output;
}

// index has to be the volume's position in the list given to WriteGroup, since the pattern depends
// on it. False stands for a failed open, a failed read or a wrong byte.
bool ReadsAsPattern(TRaidVolume& volume, size_t index) {
    std::vector<uint8_t> bytes(static_cast<size_t>(volume.ByteSize));
    if (!volume.Open(true, false, false)) return false;
    const bool read = volume.ReadSectors(bytes.data(), static_cast<int32_t>(volume.SectorCount), 0);
    volume.Close(false);
    if (!read) return false;
    for (size_t b = 0; b < bytes.size(); ++b)
        if (bytes[b] != VolumeByte(index, b)) return false;
    return true;
}

TEST(DynamicVolumes, MarlowAndLdmtoolAgreeOnMbrAndGptDisks) {
    ASSERT_TRUE(testsupport::RequireTool("ldmtool"));
    ASSERT_TRUE(testsupport::RequireTool("sgdisk"));
    // The passes pair MBR with text disk identifiers and GPT with 16-byte ones, so two runs cover
    // both record forms.
    for (bool gpt : {false, true}) {
        SCOPED_TRACE(gpt ? "gpt, version-4 disk records" : "mbr");
        testsupport::ScratchDir dir;
        Group g;
        g.volumes = StandardVolumes();
        g.binaryDiskIds = gpt;
        ASSERT_TRUE(WriteGroup(g, dir.path(), 3, gpt));
        Scanned scan(g.disks);
        EXPECT_EQ(scan.ldm.Count(), static_cast<int32_t>(g.volumes.size()));
        const int64_t dataStart = gpt ? kGptDataStart : kDataStart;
        for (size_t v = 0; v < g.volumes.size(); ++v) {
            const Volume& want = g.volumes[v];
            SCOPED_TRACE(want.name);
            const std::string json = Ldmtool(g, "volume " + g.guid + " " + want.name);
            // Ends the test at once when ldmtool gave no usable answer, since the lookups below
            // would fail on empty fields.
            ASSERT_EQ(Field(json, "size"), std::to_string(want.size)) << json;
            TRaidVolume* volume = scan.Find(want);
            ASSERT_NE(volume, nullptr);
            const std::map<std::string, uint8_t> types = {
                {"simple", kRaidSimple}, {"spanned", kRaidSpan}, {"striped", kRaidStripe},
                {"mirrored", kRaidMirror}, {"RAID5", kRaid5}};
            EXPECT_EQ(types.at(Field(json, "type")), volume->Info.Type);
            EXPECT_EQ(Field(json, "chunk-size"), std::to_string(volume->Info.StripeSize));
            const std::string hint = Field(json, "hint");
            // Stripe1 has no hint, so it takes the generated name; the other volumes are named by
            // their drive hint, such as E:.
            EXPECT_EQ(WideToUtf8(volume->Info.Name), hint.empty() ? "Raid Array 1" : hint);
            EXPECT_EQ(volume->Info.Source, g.name + " (Dynamic Disk)");
            EXPECT_EQ(volume->RaidState, kRaidOk);
            // Members: ldmtool's partitions, same starts and sizes, in
            // volume order for spans and stripes.
            const std::vector<std::string> parts = Partitions(json);
            ASSERT_EQ(parts.size(), volume->Info.Members.size());
            // Multisets leave out the order, which the two sides may choose differently, yet still
            // count equal pairs.
            std::multiset<std::pair<int64_t, int64_t>> theirs, ours;
            for (const std::string& p : parts) {
                const std::string pj = Ldmtool(g, "partition " + g.guid + " " + p);
                theirs.insert({std::stoll(Field(pj, "start")), std::stoll(Field(pj, "size"))});
            }
            for (const TRaidMember& m : volume->Info.Members) {
                ours.insert({m.Start, m.Size});
                // Offset is where the disk's data area begins, while Start counts from there;
                // together they give the absolute sector.
                EXPECT_EQ(m.Offset, dataStart);
                EXPECT_NE(m.Storage, nullptr);
            }
            EXPECT_EQ(ours, theirs);
            // Volume2 has its piece at 1024 first in the database, so members kept in stored order
            // would fail here.
            for (size_t i = 1; want.kind == 2 && i < volume->Info.Members.size(); ++i)
                EXPECT_LT(volume->Info.Members[i - 1].LogicalStart, volume->Info.Members[i].LogicalStart);
            EXPECT_TRUE(ReadsAsPattern(*volume, v));
        }
    }
}

TEST(DynamicVolumes, WithheldDiskLeavesRedundantVolumesReadable) {
    testsupport::ScratchDir dir;
    Group g;
    g.volumes = StandardVolumes();
    ASSERT_TRUE(WriteGroup(g, dir.path(), 3, false));
    // The third disk is gone: the mirror and RAID 5 lose one member each.
    Scanned scan({g.disks[0], g.disks[1]});
    struct Case {
        size_t volume;
        uint8_t state;
        bool readable;
    };
    // The mirror still has its copy on disk 1, and RAID 5 rebuilds column 2 from the other two.
    // The stripe has lost a third of its chunks with nothing to rebuild them from. Volume 0 lies
    // wholly on disk 0 and is not affected.
    for (const Case& c : {Case{3, kRaidRecoverable, true}, Case{4, kRaidRecoverable, true}, Case{2, kRaidBroken, false},
                          Case{0, kRaidOk, true}}) {
        TRaidVolume* volume = scan.Find(g.volumes[c.volume]);
        ASSERT_NE(volume, nullptr) << c.volume;
        EXPECT_EQ(volume->RaidState, c.state) << c.volume;
        EXPECT_EQ(ReadsAsPattern(*volume, c.volume), c.readable) << c.volume;
    }
    // Without any of its disks a volume is listed hidden.
    Scanned none({});
    EXPECT_EQ(none.ldm.Count(), 0);
}

TEST(DynamicVolumes, DatabaseParserKeepsWithinItsRecords) {
    Group g;
    g.volumes = StandardVolumes();
    // DatabaseBytes needs one identifier per disk; in text form short ones will do. The long disk
    // record then has 226 bytes, two more than two blocks hold, so it still takes three.
    g.diskGuids = {"a", "b", "c"};
    const std::vector<uint8_t> database = DatabaseBytes(g);
    const std::span<const uint8_t> area = std::span<const uint8_t>(database).subspan(512);
    TLdmTree tree;
    tree.Parse(area);
    EXPECT_EQ(tree.Volumes.size(), 5u);
    EXPECT_EQ(tree.Disks.size(), 3u);
    EXPECT_EQ(tree.Disks[2].Record.Name, std::string(200, 'D'));  // three blocks, middle one last
    // A group missing a block is dropped; a block numbered past its count is ignored.
    std::vector<uint8_t> broken(area.begin(), area.end());
    size_t third = 0;
    // Zero can stand for not found because offset 0 holds the group record.
    for (size_t at = 0; at + 128 <= broken.size(); at += 128)
        if (broken[at + 15] == 3 && broken[at + 13] == 1) third = at;  // entry 1 of a 3-block record
    ASSERT_NE(third, 0u);
    broken[third + 13] = 7;
    // Parsing again into the same tree starts over, as the count of 2 disks rather than 5 shows.
    tree.Parse(broken);
    EXPECT_EQ(tree.Disks.size(), 2u);
    EXPECT_EQ(tree.Volumes.size(), 5u);
    // A record whose data length runs past its block reads only its block.
    std::vector<uint8_t> one(area.begin(), area.begin() + 128);
    // Bytes 20 to 23 are the record's length, so this turns 59 into 0xFFFF003B, far beyond the
    // block.
    one[20] = one[21] = 0xFF;
    TVBLK vblk;
    EXPECT_TRUE(ParseVblk(one, vblk));
    EXPECT_EQ(vblk.DataLength, kVblkMaxData);
}

}  // namespace
