// Images patched into hostile shapes: names that try to leave the target,
// directory and continuation loops, lengths past their sector or the image.
// Each gives an engine error or a safe name, never a crash or a hang, and
// extraction writes nothing outside the chosen folder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "byteio/engine_error.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/iso_fixtures.h"
#include "tests/volumefs/iso_tree_support.h"
#include "volumefs/byte_fields.h"
#include "volumefs/iso_record.h"
#include "volumefs/rock_ridge.h"
#include "volumefs/volume_descriptor.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t kSector = 2048;

// A small Rock Ridge image with names that the patches below rewrite.
Bytes MakeBaseImage(const testsupport::ScratchDir& dir) {
    const fs::path src = dir / "src";
    fs::create_directories(src / "loopdir");
    fs::create_directories(src / "sound");
    testsupport::WriteTextFile(src / "dd", "two dots\n");
    testsupport::WriteTextFile(src / "slashnm123", "slashes\n");
    testsupport::WriteTextFile(src / "loopdir" / "inner.txt", "inner\n");
    testsupport::WriteTextFile(src / "sound" / "kept.txt", "kept\n");
    testsupport::WriteTextFile(src / (std::string(150, 'c') + ".txt"), "continued\n");
    testsupport::WriteTextFile(src / "plain.txt", std::string(5000, 'p'));
    for (int i = 0; i < 40; ++i)
        testsupport::WriteTextFile(src / ("filler-with-a-rather-long-name-" + std::to_string(i)), "f");
    const fs::path iso = dir / "base.iso";
    EXPECT_EQ(RunCommand("xorriso -as mkisofs -R -J -quiet -o " + ShellQuote(iso.string()) + " " +
                         ShellQuote(src.string()) + " >/dev/null 2>&1").status, 0);
    return ReadFileBytes(iso);
}

volumefs::IsoRecord RootRecord(const Bytes& image) {
    volumefs::VolumeDescriptor pvd;
    EXPECT_TRUE(volumefs::ParseVolumeDescriptor(std::span(image).subspan(16 * kSector, kSector), pvd));
    volumefs::IsoRecord root;
    static std::array<uint8_t, 34> keep;
    keep = pvd.rootRecord;
    EXPECT_TRUE(volumefs::ParseIsoRecord(keep, root));
    return root;
}

// Offset in the image of the root-directory record whose Rock Ridge name is `name`.
size_t FindRootRecord(const Bytes& image, const std::string& name) {
    const auto root = RootRecord(image);
    const size_t base = size_t{root.extent} * kSector;
    const auto extent = std::span(image).subspan(base, root.dataLength);
    volumefs::IsoRecordWalker walker(extent, kSector);
    volumefs::IsoRecord rec;
    auto reader = [&image](uint32_t s, std::span<uint8_t> out) {
        std::memcpy(out.data(), &image[size_t{s} * kSector], out.size());
        return 0;
    };
    while (walker.Next(rec) == volumefs::IsoRecordWalker::Step::Record) {
        const auto rr = volumefs::ReadRockRidgeEntries(rec.systemUse, kSector, reader);
        if (rr.name == name) return static_cast<size_t>(rec.bytes.data() - image.data());
    }
    ADD_FAILURE() << "no record named " << name;
    return 0;
}

void PutBoth32(Bytes& image, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        image[at + i] = static_cast<uint8_t>(value >> (8 * i));
        image[at + 7 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Replaces the Rock Ridge name `from` by `to` (same length) everywhere.
void PatchName(Bytes& image, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    const Bytes head = {'N', 'M', static_cast<uint8_t>(5 + from.size()), 1, 0};
    int patched = 0;
    for (size_t i = 0; i + head.size() + from.size() <= image.size(); ++i) {
        if (std::memcmp(&image[i], head.data(), head.size()) == 0 &&
            std::memcmp(&image[i + head.size()], from.data(), from.size()) == 0) {
            std::memcpy(&image[i + head.size()], to.data(), to.size());
            ++patched;
        }
    }
    EXPECT_GT(patched, 0) << from;
}

struct Outcome {
    int open = -1;
    int extract = -1;
    std::vector<std::string> names;      // root children
    std::vector<std::string> outside;    // what appeared beside the target folder
};

Outcome OpenAndExtract(const testsupport::ScratchDir& dir, const Bytes& image, const std::string& tag) {
    const fs::path iso = dir / (tag + ".iso");
    testsupport::WriteFileBytes(iso, image);
    const fs::path box = dir / ("box-" + tag);
    fs::create_directories(box);
    Outcome out;
    QuarnellControl control;
    out.open = control.OpenImage(iso.c_str(), 0, nullptr, nullptr);
    if (out.open == 0) {
        for (const auto* child : control.root->children) out.names.push_back(child->name.Text());
        out.extract = control.root->Extract((box / "target").c_str(), 1, nullptr, nullptr);
    }
    for (const auto& entry : fs::directory_iterator(box))
        if (entry.path().filename() != "target") out.outside.push_back(entry.path().filename().string());
    return out;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

TEST(IsoHostile, NamesThatTryToLeaveTheTargetBecomeSafe) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    Bytes image = MakeBaseImage(dir);
    PatchName(image, "dd", "..");
    PatchName(image, "slashnm123", "../../evil");
    PatchName(image, "loopdir", "../up/x");
    const auto out = OpenAndExtract(dir, image, "names");
    ASSERT_EQ(out.open, 0);
    EXPECT_EQ(out.extract, 0);
    EXPECT_TRUE(out.outside.empty());
    const fs::path target = dir / "box-names" / "target";
    EXPECT_EQ(testsupport::ReadFileBytes(target / "_..").size(), 9u);
    EXPECT_TRUE(fs::is_regular_file(target / ".._.._evil"));
    EXPECT_TRUE(fs::is_regular_file(target / ".._up_x" / "inner.txt"));
    EXPECT_FALSE(fs::exists(dir / "evil"));
    EXPECT_FALSE(fs::exists(dir / "up"));
}

TEST(IsoHostile, LoopsAndBadLengthsFailCleanly) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const Bytes base = MakeBaseImage(dir);
    const auto root = RootRecord(base);
    const std::string longName = std::string(150, 'c') + ".txt";

    // A folder whose record points back at the root: dropped, the rest loads.
    Bytes loop = base;
    PutBoth32(loop, FindRootRecord(loop, "loopdir") + 2, root.extent);
    auto out = OpenAndExtract(dir, loop, "loop");
    ASSERT_EQ(out.open, 0);
    EXPECT_FALSE(Has(out.names, "loopdir"));
    EXPECT_TRUE(Has(out.names, "plain.txt"));
    EXPECT_EQ(out.extract, 0);

    // A continuation area whose CE points at itself: the name falls back.
    Bytes ceLoop = base;
    {
        const size_t at = FindRootRecord(ceLoop, longName);
        volumefs::IsoRecord rec;
        ASSERT_TRUE(volumefs::ParseIsoRecord(std::span(ceLoop).subspan(at, ceLoop[at]), rec));
        size_t ce = 0;
        for (size_t i = 0; i + 28 <= rec.systemUse.size(); ++i)
            if (rec.systemUse[i] == 'C' && rec.systemUse[i + 1] == 'E' && rec.systemUse[i + 2] == 28) ce = i;
        ASSERT_NE(ce, 0u);
        const size_t ceAt = static_cast<size_t>(rec.systemUse.data() - ceLoop.data()) + ce;
        const uint32_t sector = ReadLe32(&ceLoop[ceAt + 4]);
        const uint32_t offset = ReadLe32(&ceLoop[ceAt + 12]);
        const Bytes self = {'C', 'E', 28, 1};
        std::memcpy(&ceLoop[size_t{sector} * kSector + offset], self.data(), 4);
        PutBoth32(ceLoop, size_t{sector} * kSector + offset + 4, sector);
        PutBoth32(ceLoop, size_t{sector} * kSector + offset + 12, offset);
        PutBoth32(ceLoop, size_t{sector} * kSector + offset + 20, 28);
    }
    out = OpenAndExtract(dir, ceLoop, "celoop");
    ASSERT_EQ(out.open, 0);
    EXPECT_FALSE(Has(out.names, longName));
    EXPECT_EQ(out.names.size(), 46u);
    EXPECT_EQ(out.extract, 0);

    // A record running past the end of the root's first sector: the root is invalid.
    Bytes crossing = base;
    {
        const size_t base0 = size_t{root.extent} * kSector;
        ASSERT_GT(root.dataLength, kSector);
        volumefs::IsoRecordWalker walker(std::span<const uint8_t>(crossing).subspan(base0, kSector), kSector);
        volumefs::IsoRecord rec;
        size_t end = 0;
        while (walker.Next(rec) == volumefs::IsoRecordWalker::Step::Record) end = walker.offset();
        ASSERT_LT(kSector - end, 255u);
        crossing[base0 + end] = static_cast<uint8_t>(kSector - end + 1);
    }
    EXPECT_EQ(OpenAndExtract(dir, crossing, "crossing").open, kErrInvalidDirectory);

    // A folder claiming 4 GiB of records, and a file running past the image.
    Bytes huge = base;
    PutBoth32(huge, FindRootRecord(huge, "loopdir") + 10, 0xFFFFF800u);
    PutBoth32(huge, FindRootRecord(huge, "plain.txt") + 10, 0x7FFFF000u);
    out = OpenAndExtract(dir, huge, "huge");
    ASSERT_EQ(out.open, 0);
    EXPECT_FALSE(Has(out.names, "loopdir"));
    EXPECT_EQ(out.extract, kErrReadImageFile);  // the file's sectors past the end cannot be read

    // A truncated image: a file whose data lie past its end reads as an error.
    const size_t plainData = size_t{ReadLe32(&base[FindRootRecord(base, "plain.txt") + 2])} * kSector;
    Bytes truncated(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(plainData));
    out = OpenAndExtract(dir, truncated, "truncated");
    ASSERT_EQ(out.open, 0);
    EXPECT_EQ(out.extract, kErrReadImageFile);
}

// Random damage in the directory and continuation sectors, again and again:
// every open either fails with a code or gives a tree that extracts inside
// its folder.
TEST(IsoHostile, RandomDamageNeverEscapesOrCrashes) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const Bytes base = MakeBaseImage(dir);
    const auto root = RootRecord(base);
    // Directories and continuation areas lie between the descriptors and the data.
    const size_t first = 16 * kSector;
    const size_t last = (size_t{root.extent} + 8) * kSector;
    std::mt19937 random(20261213);
    for (int round = 0; round < 80; ++round) {
        Bytes image = base;
        const int hits = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < hits; ++i) image[first + random() % (last - first)] = static_cast<uint8_t>(random());
        const auto out = OpenAndExtract(dir, image, "r");
        EXPECT_TRUE(out.outside.empty()) << "round " << round;
        fs::remove_all(dir / "box-r");
    }
}

namespace {

// The damage patched into each row, and where the loader must say it lies.
struct DamageCase {
    const char* name;
    // Patches the image; returns the path the one warning must name.
    std::function<std::string(Bytes&)> patch;
    int code;
    int inPlaceSave;  // what an in-place save of the loaded tree answers
};

std::string IsoNameOfRootRecord(const Bytes& image, size_t at) {
    volumefs::IsoRecord rec;
    EXPECT_TRUE(volumefs::ParseIsoRecord(std::span(image).subspan(at, image[at]), rec));
    return "\\" + volumefs::IsoIdentifierToName(rec.identifier);
}

}  // namespace

// Each patch damages one place of an image that xorriso made. The open
// succeeds, lists exactly that place, keeps every sound entry readable, and an
// in-place save (which would drop what was skipped for good) writes nothing;
// a copy saved as a new image still works.
TEST(IsoHostile, SkippedDamageIsListedAndBlocksTheInPlaceSave) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    testsupport::ScratchDir dir;
    const Bytes base = MakeBaseImage(dir);
    const uint32_t rootExtent = RootRecord(base).extent;
    const std::string longName = std::string(150, 'c') + ".txt";
    const DamageCase cases[] = {
        {"loop", [&](Bytes& b) { PutBoth32(b, FindRootRecord(b, "loopdir") + 2, rootExtent); return std::string("\\loopdir"); },
         kErrInvalidDirectory, kErrDamagedImage},
        // A folder claiming a million records, far more than the image holds:
        // its siblings after it must still load.
        {"million", [&](Bytes& b) { PutBoth32(b, FindRootRecord(b, "loopdir") + 10, 1000000u * 48); return std::string("\\loopdir"); },
         kErrInvalidDirectory, kErrDamagedImage},
        {"continuation", [&](Bytes& b) {
             const size_t at = FindRootRecord(b, longName);
             volumefs::IsoRecord rec;
             volumefs::ParseIsoRecord(std::span(b).subspan(at, b[at]), rec);
             for (size_t i = 0; i + 28 <= rec.systemUse.size(); ++i) {
                 if (rec.systemUse[i] != 'C' || rec.systemUse[i + 1] != 'E') continue;
                 const size_t ce = static_cast<size_t>(rec.systemUse.data() - b.data()) + i;
                 PutBoth32(b, ce + 4, static_cast<uint32_t>(b.size() / kSector) - 1 + 0x100);  // past the end
             }
             return IsoNameOfRootRecord(b, at);
         },
         kErrReadImageFile, kErrDamagedImage},
        {"malformed", [&](Bytes& b) { b[FindRootRecord(b, "plain.txt") + 32] = 0; return std::string("\\"); },
         kErrInvalidFileEntry, kErrDamagedImage},
        // Loaded, but its data are not in the file: listed damage like the rest.
        {"past end", [&](Bytes& b) { PutBoth32(b, FindRootRecord(b, "plain.txt") + 10, 0x7FFFF000u); return std::string("\\plain.txt"); },
         kErrInvalidFileEntry, kErrDamagedImage},
    };
    for (const DamageCase& row : cases) {
        SCOPED_TRACE(row.name);
        Bytes image = base;
        const std::string where = row.patch(image);
        const fs::path iso = dir / "damaged.iso";
        testsupport::WriteFileBytes(iso, image);

        QuarnellControl control;
        ASSERT_EQ(control.OpenImage(iso.c_str(), 0, nullptr, nullptr), 0);
        const LoadDiagnostics& damage = control.loadDiagnostics;
        ASSERT_EQ(damage.Count(), 1u);
        EXPECT_EQ(damage.Kept()[0].code, row.code);
        EXPECT_EQ(damage.Kept()[0].path, where);
        EXPECT_GT(damage.Kept()[0].sector, 16u);

        auto* sound = dynamic_cast<QuarnellNodeTree*>(control.root->FindChild("sound"));
        ASSERT_NE(sound, nullptr);
        fs::remove_all(dir / "out");
        ASSERT_EQ(sound->Extract((dir / "out").c_str(), 1, nullptr, nullptr), 0);
        EXPECT_EQ(ReadFileBytes(dir / "out" / "sound" / "kept.txt"), (Bytes{'k', 'e', 'p', 't', '\n'}));

        QuarnellNodeTree* added = nullptr;
        ASSERT_EQ(control.root->AddNewFolder(&added, "newdir"), 0);
        EXPECT_EQ(control.UpdateImage(nullptr, nullptr), row.inPlaceSave);
        EXPECT_EQ(ReadFileBytes(iso), image);
    }

    // Save As of an edited damaged load writes what was sound into a new image.
    Bytes image = base;
    PutBoth32(image, FindRootRecord(image, "loopdir") + 2, rootExtent);
    testsupport::WriteFileBytes(dir / "damaged.iso", image);
    QuarnellControl control;
    ASSERT_EQ(control.OpenImage((dir / "damaged.iso").c_str(), 0, nullptr, nullptr), 0);
    QuarnellNodeTree* added = nullptr;
    ASSERT_EQ(control.root->AddNewFolder(&added, "newdir"), 0);
    ASSERT_EQ(control.WriteImage((dir / "copy.iso").c_str(), nullptr, nullptr), 0);
    const auto listing = isofixtures::IsoinfoListing(dir / "copy.iso", "-R");
    EXPECT_EQ(listing.count("/sound/kept.txt"), 1u);
    EXPECT_EQ(listing.count("/loopdir"), 0u);
    EXPECT_EQ(listing.count("/newdir"), 1u);
    QuarnellControl reopened;
    ASSERT_EQ(reopened.OpenImage((dir / "copy.iso").c_str(), 0, nullptr, nullptr), 0);
    EXPECT_TRUE(reopened.loadDiagnostics.Empty());
}

// A Rock Ridge entry this system does not know (here a "PX" whose signature
// was damaged) is carried through an in-place edit with its exact bytes, and
// the records around it stay readable: for a folder the entry also lengthens
// its "." record.
TEST(IsoHostile, UnknownSystemUseEntriesSurviveAnEditExactly) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    testsupport::ScratchDir dir;
    const Bytes base = MakeBaseImage(dir);
    for (const char* name : {"sound", "plain.txt"}) {
        SCOPED_TRACE(name);
        Bytes image = base;
        const size_t at = FindRootRecord(image, name);
        volumefs::IsoRecord rec;
        ASSERT_TRUE(volumefs::ParseIsoRecord(std::span(image).subspan(at, image[at]), rec));
        const size_t su = static_cast<size_t>(rec.systemUse.data() - image.data());
        size_t px = 0;
        for (size_t i = su; i + 4 <= at + rec.length; i += image[i + 2]) {
            if (image[i + 2] < 4) break;
            if (image[i] == 'P' && image[i + 1] == 'X') px = i;
        }
        ASSERT_NE(px, 0u);
        image[px] = 0x82;
        const Bytes unknown(image.begin() + static_cast<std::ptrdiff_t>(px),
                            image.begin() + static_cast<std::ptrdiff_t>(px + image[px + 2]));
        const fs::path iso = dir / "unknown.iso";
        testsupport::WriteFileBytes(iso, image);
        auto expected = isofixtures::IsoinfoListing(iso, "-R");
        expected["/newdir"] = {};

        QuarnellControl control;
        ASSERT_EQ(control.OpenImage(iso.c_str(), 0, nullptr, nullptr), 0);
        EXPECT_TRUE(control.loadDiagnostics.Empty());
        QuarnellNodeTree* added = nullptr;
        ASSERT_EQ(control.root->AddNewFolder(&added, "newdir"), 0);
        ASSERT_EQ(control.UpdateImage(nullptr, nullptr), 0);

        const auto listing = isofixtures::IsoinfoListing(iso, "-R");
        std::vector<std::string> want, got;
        for (const auto& [path, entry] : expected) want.push_back(path);
        for (const auto& [path, entry] : listing) got.push_back(path);
        EXPECT_EQ(got, want);
        const Bytes edited = ReadFileBytes(iso);
        EXPECT_NE(std::search(edited.begin(), edited.end(), unknown.begin(), unknown.end()), edited.end());
    }
}
