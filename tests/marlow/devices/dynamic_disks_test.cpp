// Dynamic disks through the device manager, written by ldm_disks.cpp as the
// logical disk manager lays them out and read back by ldmtool: a spanned
// FAT16 volume F: whose first half starts disk 0's data area and whose
// second half lies on disk 1, with the simple volume E: right after the
// first half. F: is offered through its set alone: no partition of a disk
// carries its name or opens a reader, its export equals what mtools takes
// out of its image, and with disk 1 missing the files there fail rather
// than come out whole with E:'s bytes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "marlow/base/chosen_item.h"
#include "marlow/base/wide_text.h"
#include "marlow/devices/export_manager.h"
#include "marlow/storage/raid/raid_manager.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/marlow/devices/export_fixtures.h"
#include "tests/marlow/storage/ldm_disks.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace dynamicdisks {
namespace {

constexpr int64_t kHalf = 4096;  // sectors of the spanned volume on each of its disks
constexpr int kFiles = 12;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

bool Run(const std::string& command) { return testsupport::RunCommand(command + " >/dev/null").status == 0; }

// The volume's image, made by mkfs.fat and filled by mcopy, and what mcopy
// takes out of it again into ref/.
bool MakeSpanImage(const fs::path& dir, std::vector<uint8_t>& image) {
    const fs::path tree = dir / "tree";
    fs::create_directories(tree);
    for (int i = 1; i <= kFiles; ++i) {
        const std::string name = (i < 10 ? "file0" : "file") + std::to_string(i) + ".bin";
        testsupport::WriteTextFile(tree / name, testsupport::PatternBytes(240000 + 977 * static_cast<size_t>(i), i));
    }
    const fs::path img = dir / "span.img";
    fs::create_directories(dir / "ref");
    if (!Run("mkfs.fat -F 16 -S 512 -s 1 -n DYNSPAN -C " + Q(img) + " " + std::to_string(kHalf)) ||
        !Run("mcopy -i " + Q(img) + " " + Q(tree) + "/* ::/") || !Run("mcopy -n -i " + Q(img) + " '::/*' " + Q(dir / "ref")))
        return false;
    image = testsupport::ReadFileBytes(img);
    return image.size() == static_cast<size_t>(2 * kHalf * 512);
}

// E: of 1 MiB after F:'s first half on disk 0; F: spanned over disks 0 and 1.
ldmtest::Group SpanGroup(const std::vector<uint8_t>& image) {
    ldmtest::Group g;
    g.volumes = {
        {"Volume1", "E:", 1, 2048, 0, {{0, kHalf, 0, 2048, 0}}},
        {"Volume2", "F:", 2, 2 * kHalf, 0, {{0, 0, 0, kHalf, 0}, {1, 0, kHalf, kHalf, 1}}, image},
    };
    return g;
}

TRaidVolume* VolumeNamed(TDeviceManager& manager, const std::u16string& name) {
    for (int32_t d = 0; d < manager.DeviceCount(); ++d) {
        auto* volume = dynamic_cast<TRaidVolume*>(manager.Device(d));
        if (volume && volume->StorageKind == ssLdm && volume->Info.Name == name) return volume;
    }
    return nullptr;
}

// Every partition the manager lists that shows or reads as the volume is
// the volume's own; no partition of a disk opens a reader, and the disk's
// partition says why.
void ExpectOfferedOnlyThroughTheSet(TDeviceManager& manager, TPartition* own) {
    for (int32_t d = 0; d < manager.DeviceCount(); ++d) {
        TDevice* device = manager.Device(d);
        for (int32_t i = 0; device && i < device->PartitionCount(); ++i) {
            TPartition* p = device->Partition(i);
            if (!p || p == own) continue;
            std::u16string name;
            manager.GetPartitionName(p, false, name);
            EXPECT_EQ(WideToUtf8(name).find("DYNSPAN"), std::string::npos) << WideToUtf8(name);
            EXPECT_FALSE(p->VolumeLabel == u"DYNSPAN") << WideToUtf8(name);
            if (device->StorageKind == ssLdm) continue;
            EXPECT_FALSE(manager.OpenReader(p, false, nullptr)) << WideToUtf8(name);
            // Not even the FAT reader the user may pick opens the disk's partition.
            EXPECT_FALSE(manager.OpenFileSystem(p, false, 0)) << WideToUtf8(name);
            if (p->Info.Kind != kPartUnallocated) {
                EXPECT_NE(manager.LastOpenRefusal().find("dynamic disk"), std::string::npos) << WideToUtf8(name);
            }
        }
    }
}

struct Exported {
    uint64_t files = 0;
    uint64_t failed = 0;
    std::vector<std::string> asked;
};

Exported ExportRoot(TDeviceManager& manager, TStorage* volume, const fs::path& target) {
    Exported out;
    TExportManager exporter(
        [&out](int32_t, const std::u16string& name, int32_t, const std::string&, std::string&) {
            out.asked.push_back(WideToUtf8(name));
            return kExportSkip;
        },
        nullptr);
    exporter.SetExportClass([&manager](TExportError e, TExportProgress p) {
        return std::make_unique<TExportFile>(std::move(e), std::move(p), manager);
    });
    std::vector<TFileRecord> root;
    for (const auto& [name, record] : exporttest::RootRecords(manager, volume)) root.push_back(record);
    const std::vector<TChosenItem> chosen = ChosenAtRoot(root);
    EXPECT_TRUE(exporter.Open({target.string(), true, true}));
    exporter.SetStopped(false);
    exporter.SetList(&chosen, 0);
    exporter.Run();
    const auto* file = static_cast<TExportFile*>(exporter.Exporter());
    out.files = file->FilesExported;
    out.failed = file->ItemsFailed;
    return out;
}

TEST(DynamicDisks, ASpannedVolumeAtTheDataStartIsReadThroughItsSetAlone) {
    for (const char* tool : {"mkfs.fat", "mcopy", "ldmtool", "sgdisk"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    std::vector<uint8_t> image;
    ASSERT_TRUE(MakeSpanImage(dir.path(), image));
    const fs::path ref = dir.path() / "ref";
    size_t inRef = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(ref)) ++inRef;
    ASSERT_EQ(inRef, static_cast<size_t>(kFiles));
    for (const bool gpt : {false, true}) {
        SCOPED_TRACE(gpt ? "gpt" : "mbr");
        const fs::path disks = dir.path() / (gpt ? "gpt" : "mbr");
        fs::create_directories(disks);
        ldmtest::Group g = SpanGroup(image);
        ASSERT_TRUE(ldmtest::WriteGroup(g, disks, 3, gpt));
        std::string ldmtool = "ldmtool";
        for (const fs::path& d : g.disks) ldmtool += " -d " + Q(d);
        const std::string shown =
            testsupport::RunCommand(ldmtool + " show volume " + g.guid + " Volume2 2>/dev/null").output;
        EXPECT_NE(shown.find("\"spanned\""), std::string::npos) << shown;
        EXPECT_NE(shown.find("\"size\" : " + std::to_string(2 * kHalf)), std::string::npos) << shown;

        for (const bool whole : {true, false}) {
            SCOPED_TRACE(whole ? "all three disks" : "disk 1 missing");
            auto manager = devicetest::MakeManager();
            manager->SetPromptHandler([](const TPrompt&) { return kAnswerOk; });
            for (size_t d = 0; d < g.disks.size(); ++d)
                if (whole || d != 1) {
                    ASSERT_NE(devicetest::OpenByPath(*manager, g.disks[d]), nullptr);
                }
            manager->Rescan();
            TRaidVolume* span = VolumeNamed(*manager, u"F:");
            ASSERT_NE(span, nullptr);
            TPartition* volume = span->Partition(0);
            ASSERT_NE(volume, nullptr);
            ExpectOfferedOnlyThroughTheSet(*manager, volume);
            ASSERT_TRUE(manager->OpenFileSystem(volume, false, 18));
            const fs::path target = dir.path() / (std::string(gpt ? "gpt" : "mbr") + (whole ? "-whole" : "-cut"));
            fs::create_directories(target);
            const Exported got = ExportRoot(*manager, volume, target);
            // Every file saved whole is the one mcopy takes out; with disk 1
            // gone, the files lying there are reported and not saved.
            size_t equal = 0;
            for (const auto& e : fs::directory_iterator(ref)) {
                const fs::path saved = target / e.path().filename();
                if (!fs::exists(saved)) continue;
                EXPECT_TRUE(testsupport::ReadFileBytes(saved) == testsupport::ReadFileBytes(e.path()))
                    << e.path().filename() << " differs from what mcopy takes out";
                ++equal;
            }
            EXPECT_EQ(got.files, equal);
            if (whole) {
                EXPECT_EQ(equal, static_cast<size_t>(kFiles));
                EXPECT_EQ(got.failed, 0u);
                EXPECT_TRUE(got.asked.empty());
            } else {
                EXPECT_GT(equal, 0u);
                EXPECT_LT(equal, static_cast<size_t>(kFiles));
                EXPECT_EQ(got.failed, kFiles - equal);
                EXPECT_EQ(got.asked.size(), kFiles - equal);
            }
        }
    }
}

}  // namespace
}  // namespace dynamicdisks
