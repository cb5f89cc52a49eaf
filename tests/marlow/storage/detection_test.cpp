// Disk detection over a made-up tree and over a real loop device, the volume
// table, and sources that must stay unwritten.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "marlow/storage/disk_info.h"
#include "marlow/base/log.h"
#include "marlow/storage/volume_table.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/storage/storage_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace storagetest;
using testsupport::ShellQuote;
using testsupport::WriteTextFile;

namespace {

// 64 bits wide, so products such as 40 * kMiB are computed in 64 bits too.
constexpr uint64_t kMiB = 1 << 20;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// sha256sum prints 64 hex digits and then the file name; only the digest is kept, so results can
// be compared.
std::string Sha(const fs::path& p) { return Out("sha256sum " + Q(p)).substr(0, 64); }

// Builds a small root directory with its own sys, dev, run and proc, which a test hands to the
// manager through SysRoot. The facts about one disk are spread over these folders and have to
// agree: the sizes, the major:minor numbers and the device names.
class MadeUpTree : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path& r = root_.path();
        // Writes the sysfs entry of one disk. size counts 512-byte sectors, so 81920 is 40 MiB. An
        // empty model or vendor leaves the file out altogether instead of writing an empty one.
        auto disk = [&](const std::string& name, const std::string& size, const std::string& dev, bool removable,
                        const std::string& model, const std::string& vendor) {
            const fs::path b = r / "sys/block" / name;
            fs::create_directories(b / "device");
            WriteTextFile(b / "size", size + "\n");
            WriteTextFile(b / "dev", dev + "\n");
            WriteTextFile(b / "removable", removable ? "1\n" : "0\n");
            if (!model.empty()) WriteTextFile(b / "device/model", model + "\n");
            if (!vendor.empty()) WriteTextFile(b / "device/vendor", vendor + "\n");
        };
        // The blanks padding the model and vendor are deliberate: the names are expected back
        // without them.
        disk("sda", "81920", "8:0", false, "Test Disk Model ", "ACME    ");
        disk("sdb", "40960", "8:16", true, "Stick", "0x1af4");  // a virtio disk's bus number
        // From here to loop3 come devices the listing must leave out: RAM disks, an optical drive
        // and a loop device of size 0. Only sda and sdb may be counted.
        disk("ram0", "8192", "1:0", false, "", "");
        disk("zram0", "8192", "252:0", false, "", "");
        disk("sr0", "4096", "11:0", true, "DVD", "");
        WriteTextFile(r / "sys/block/sr0/device/type", "5\n");
        disk("loop3", "0", "7:3", false, "", "");
        WriteTextFile(r / "sys/block/sda/device/rev", "1.0\n");
        fs::create_directories(r / "run/udev/data");
        // udev names a block device's record by "b" and its major:minor, so b8:0 has to match the
        // dev file of sda. The blank after the serial must be trimmed.
        WriteTextFile(r / "run/udev/data/b8:0", "E:ID_BUS=ata\nE:ID_ATA_SATA=1\nE:ID_SERIAL_SHORT=SER-123_x \n");

        // sda: one FAT16 partition with a known serial, mounted at a path with a blank.
        fs::create_directories(r / "dev/disk/by-uuid");
        const fs::path sda = r / "dev/sda";
        // The image has the 40 MiB that sysfs declares for sda.
        MakeSparse(sda, 40 * kMiB);
        Sh("printf 'label: dos\\nstart=2048, size=16384, type=6\\n' | sfdisk -q " + Q(sda));
        // The offset counts sectors, but the last number counts 1 KiB blocks: 8192 of them are the
        // partition's 16384 sectors.
        Sh("mkfs.fat -F 16 -s 1 -i 1234ABCD -n MOUNTED --offset 2048 " + Q(sda) + " 8192");
        WriteTextFile(r / "dev/sda1", "");
        // The link's name is the FAT serial 1234ABCD in by-uuid form, and its target resolves to
        // dev/sda1, which is why that empty file exists.
        fs::create_symlink("../../sda1", r / "dev/disk/by-uuid/1234-ABCD");
        fs::create_directories(r / "proc/self");
        // The kernel writes a blank in a mount path as the octal escape \040, which has to be
        // decoded. Partition 8:1 is mounted twice, so a main path has to be chosen.
        WriteTextFile(r / "proc/self/mountinfo",
                      "22 1 0:5 / /proc rw - proc proc rw\n"
                      "36 25 8:1 / /mnt/my\\040data rw,relatime shared:1 - vfat /dev/sda1 rw\n"
                      "37 25 8:1 / /mnt/my\\040data/again rw - vfat /dev/sda1 rw\n");
        // sdb: two Linux partitions without mount.
        const fs::path sdb = r / "dev/sdb";
        MakeSparse(sdb, 20 * kMiB);
        Sh("printf 'label: dos\\nstart=2048, size=8192, type=83\\nstart=10240, size=8192, type=83\\n' | sfdisk -q " +
           Q(sdb));
        // mke2fs takes its offset in bytes: sectors 2048 and 10240 become 1048576 and 5242880.
        // Each 4M file system fills its 8192-sector partition.
        for (int offset : {2048, 10240})
            Sh("mke2fs -q -F -t ext2 -E offset=" + std::to_string(offset * 512) + " " + Q(sdb) + " 4M");
    }
    // The volume table is cleared without going through a manager, so it outlasts the one in the
    // test. Left filled, it would carry these made-up mounts into later tests.
    void TearDown() override { ClearVolumeTable(); }

    testsupport::ScratchDir root_;
};

TEST_F(MadeUpTree, ListsWholeDisksWithTheirProperties) {
    THddManager m;
    // Must be set before Rescan, or the scan would look at the live system.
    m.SysRoot = root_.path();
    std::vector<std::u16string> steps;
    m.SetMessageCallback([&](const std::u16string& t) {
        steps.push_back(t);
        return true;
    });
    EXPECT_TRUE(m.Rescan());
    ASSERT_EQ(m.Count(), 2);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps[0], u"Disk 0, Size 40.00 Mb");
    auto* sda = dynamic_cast<THardDrive*>(m.Device(0));
    auto* sdb = dynamic_cast<THardDrive*>(m.Device(1));
    ASSERT_TRUE(sda && sdb);
    EXPECT_EQ(sda->Address[0], 0);
    EXPECT_EQ(sdb->Address[0], 1);
    EXPECT_EQ(sda->DisplayName, u"Test Disk Model");
    EXPECT_EQ(sda->Vendor, "ACME");
    EXPECT_EQ(sda->Revision, "1.0");
    EXPECT_EQ(sda->Serial, "SER-123_x");
    EXPECT_EQ(sda->BusTypeText, "Sata");
    EXPECT_EQ(sda->StorageKind, ssPhysical);
    EXPECT_EQ(sdb->StorageKind, ssRemovable);
    EXPECT_EQ(sdb->DisplayName, u"Stick");
    EXPECT_EQ(sdb->Vendor, "");
    EXPECT_EQ(sda->SectorCount, 40 * kMiB / 512);

    // The mounted partition is named by its main mount path.
    const auto a = Listed(*sda);
    ASSERT_EQ(a.size(), 1u);
    // The outer mount is expected, not the later one nested under it at "again".
    EXPECT_EQ(a[0].TypeText, "/mnt/my data");
    std::u16string name;
    a[0].Partition->GetName(false, name);
    EXPECT_EQ(name, u"/mnt/my data (MOUNTED)");
    // The others count by type across the manager's devices.
    const auto b = Listed(*sdb);
    ASSERT_EQ(b.size(), 2u);
    std::string volume;
    m.GetVolumeName(b[1].Partition, volume);
    // The number counts partitions of the same type, so the second Linux partition is 2 and the
    // FAT partition on sda does not raise it.
    EXPECT_EQ(volume, "Linux native Volume 2");
    // volume still holds the previous name, so the empty result shows that a free area clears it.
    m.GetVolumeName(FreeAreas(*sda).at(0).Partition, volume);
    EXPECT_EQ(volume, "");
    // Free areas carry the vendor and size of their disk.
    EXPECT_EQ(FreeAreas(*sda).at(0).Label, u"Unallocated space (ACME_0Gb at start)");

    // A rescan keeps what it finds again and drops what is gone.
    EXPECT_TRUE(m.Rescan());
    EXPECT_EQ(m.Count(), 2);
    // The same pointer, not just an equal disk: a rescan has to keep the existing object, as
    // callers may still hold it.
    EXPECT_EQ(m.Device(0), sda);
    // Only the sysfs entry goes and dev/sdb stays, so the image alone must not keep the disk in
    // the list.
    fs::remove_all(root_.path() / "sys/block/sdb");
    m.Rescan();
    ASSERT_EQ(m.Count(), 1);
    EXPECT_EQ(m.Device(0), sda);
}

// A disk is named by its model; one without (a loop device, a virtual disk)
// by what else the kernel tells of it, never by the bus type "Unknown".
TEST(MadeUpDisks, NamesWithoutAModel) {
    // Each row fills in at most one source of a name: the model, the loop device's backing file or
    // the udev bus. The last row has none and falls back to a general name with the disk's number.
    struct Case {
        const char* model;
        const char* backingFile;  // sysfs "loop/backing_file"; null for no loop
        const char* udevBus;      // ID_BUS in the udev database; null for none
        const char* name;
    };
    const Case cases[] = {
        {"Test Disk", nullptr, nullptr, "Test Disk"},
        {"", "/srv/images/camera card.img", nullptr, "camera card.img"},
        {"", "/srv/images/old.img (deleted)", nullptr, "old.img (deleted)"},
        {"", nullptr, "usb", "Usb 0"},
        {"", nullptr, nullptr, "Physical disk 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir root;
        const fs::path b = root.path() / "sys/block/vdx";
        fs::create_directories(b / "device");
        WriteTextFile(b / "size", "8192\n");
        // These numbers must match the name of the udev record written below, b254:16.
        WriteTextFile(b / "dev", "254:16\n");
        WriteTextFile(b / "removable", "0\n");
        if (*c.model) WriteTextFile(b / "device/model", std::string(c.model) + "\n");
        if (c.backingFile) {
            fs::create_directories(b / "loop");
            WriteTextFile(b / "loop/backing_file", std::string(c.backingFile) + "\n");
        }
        if (c.udevBus) {
            fs::create_directories(root.path() / "run/udev/data");
            WriteTextFile(root.path() / "run/udev/data/b254:16", std::string("E:ID_BUS=") + c.udevBus + "\n");
        }
        fs::create_directories(root.path() / "dev");
        MakeSparse(root.path() / "dev/vdx", 4 * kMiB);
        THddManager m;
        m.SysRoot = root.path();
        m.IncludeFloppy = false;
        m.Rescan();
        ASSERT_EQ(m.Count(), 1);
        // Of a backing file only the last path component is used. The " (deleted)" the kernel
        // appends for a removed file stays part of the name.
        EXPECT_EQ(WideToUtf8(m.Device(0)->StorageName()), c.name);
    }
}

// Eight hex digits around a dash, as on FAT, give the serial directly. Sixteen digits, as on NTFS,
// give their low 32 bits: 0123456789ABCDEF becomes 89ABCDEF. Other shapes are refused.
TEST(VolumeTable, SerialsFromUuids) {
    uint32_t serial = 0;
    EXPECT_TRUE(SerialFromUuid("1234-ABCD", serial));
    EXPECT_EQ(serial, 0x1234ABCDu);
    EXPECT_TRUE(SerialFromUuid("0123456789ABCDEF", serial));
    EXPECT_EQ(serial, 0x89ABCDEFu);
    EXPECT_FALSE(SerialFromUuid("1a2b3c4d-aaaa-bbbb-cccc-0123456789ab", serial));
    EXPECT_FALSE(SerialFromUuid("12-34", serial));
    std::string path;
    GetVolumePathBySerial(-1, path);
    EXPECT_EQ(path, "");
    // The text is compared letter for letter, so its spelling is part of what is expected.
    EXPECT_EQ(BusTypeName(15), "unknow but type");
    std::string kept;
    KeepIfPrintable("AB-12_x ", kept);
    EXPECT_EQ(kept, "AB-12_x ");
    // The dot makes the text unacceptable, and kept must be emptied instead of holding the value
    // from the call before.
    KeepIfPrintable("AB.12 ", kept);
    EXPECT_EQ(kept, "");
}

// losetup -f without a file only names a free device and attaches nothing, so this probe changes
// nothing.
bool CanUseLoopDevices() {
    return ::geteuid() == 0 && testsupport::RunCommand("losetup -f >/dev/null 2>&1").status == 0;
}

// A loop device as the disk manager finds it on the live system, against lsblk.
TEST(LiveSystem, LoopDeviceMatchesLsblk) {
    if (!CanUseLoopDevices()) GTEST_SKIP() << "needs root and a free loop device";
    testsupport::ScratchDir dir;
    const fs::path img = dir / "loop.img";
    MakeSparse(img, 24 * kMiB);
    ASSERT_TRUE(Sh("printf 'label: gpt\\nsize=8MiB, type=L\\nsize=4MiB, type=L\\n' | sfdisk -q " + Q(img)));
    std::string node = Out("losetup -f --show " + Q(img));
    while (!node.empty() && node.back() == '\n') node.pop_back();
    ASSERT_EQ(node.rfind("/dev/loop", 0), 0u) << node;
    // Detaches on every way out, including a failed ASSERT. Being declared after dir, it is
    // destroyed first, so the device is released before the folder with its image goes.
    struct Detach {
        std::string node;
        ~Detach() { testsupport::RunCommand("losetup -d " + node + " >/dev/null 2>&1"); }
    } detach{node};
    // Waits until udev has handled the new device, so its records are in place before the scan.
    testsupport::RunCommand("udevadm settle >/dev/null 2>&1");

    // SysRoot keeps its default here, so the scan reads the running system.
    THddManager m;
    m.IncludeFloppy = false;
    m.Rescan();
    THardDrive* found = nullptr;
    for (int i = 0; i < m.Count(); ++i) {
        auto* d = dynamic_cast<THardDrive*>(m.Device(i));
        if (d && d->Node.Node == node) found = d;
    }
    ASSERT_NE(found, nullptr) << node << " not detected";
    const std::string name = fs::path(node).filename().string();
    const std::string json = Out("lsblk -J -b -o NAME,SIZE,LOG-SEC,MODEL,SERIAL,TRAN " + node);
    std::smatch m1;
    // The pattern relies on lsblk printing the fields in the order given to -o. Model, serial and
    // transport are either null or a quoted string.
    ASSERT_TRUE(std::regex_search(json, m1, std::regex("\"name\":\\s*\"" + name + "\",\\s*\"size\":\\s*(\\d+),\\s*"
                                                       "\"log-sec\":\\s*(\\d+),\\s*\"model\":\\s*(null|\"[^\"]*\"),\\s*"
                                                       "\"serial\":\\s*(null|\"[^\"]*\"),\\s*\"tran\":\\s*(null|\"[^\"]*\")")))
        << json;
    EXPECT_EQ(found->ByteSize, std::stoull(m1[1]));
    EXPECT_EQ(found->SectorSize, std::stoi(m1[2]));
    // Turns null into an empty string and strips the quotes from the rest.
    const auto text = [](const std::string& v) { return v == "null" ? std::string() : v.substr(1, v.size() - 2); };
    // With a model, the display name must equal it. Without one, both sides must be false, so the
    // display name may not be empty.
    EXPECT_EQ(WideToUtf8(found->DisplayName) == text(m1[3]), !text(m1[3]).empty());
    EXPECT_EQ(found->Serial, text(m1[4]));
    EXPECT_EQ(text(m1[5]).empty(), found->BusType == kBusUnknown);
    // The partitions found through the device must match those sgdisk reads from the image itself.
    EXPECT_EQ(Extents(Listed(*found)), SgdiskExtents(img));

    // Opened by its path it is the same disk.
    auto* byPath = dynamic_cast<THardDrive*>(m.FindByName(Utf8ToWide(node)));
    ASSERT_NE(byPath, nullptr);
    EXPECT_TRUE(byPath->IsDevicePath);
    EXPECT_EQ(Extents(Listed(*byPath)), SgdiskExtents(img));
}

// Everything a user can do to an image leaves it as it was: it is opened
// read-only, even when asked for writing, and a copy never lands on it.
TEST(Sources, AreNeverWritten) {
    testsupport::ScratchDir dir;
    const fs::path img = dir / "source.img";
    MakeSparse(img, 20 * kMiB);
    ASSERT_TRUE(Sh("printf 'label: dos\\nstart=2048, size=16384, type=6\\n' | sfdisk -q " + Q(img)));
    ASSERT_TRUE(Sh("mkfs.fat -F 16 -s 1 --offset 2048 " + Q(img) + " 8192"));
    const std::string before = Sha(img);
    // Where it works, the immutable flag makes the kernel refuse writes even from root, in
    // addition to the hash comparison.
    const bool immutable = ::geteuid() == 0 && testsupport::RunCommand("chattr +i " + Q(img) + " 2>/dev/null").status == 0;
    // Takes the immutable flag off again on every way out. It is declared after dir and so runs
    // before it is destroyed; an immutable file could not be deleted.
    struct Mutable {
        fs::path p;
        bool on;
        ~Mutable() {
            if (on) testsupport::RunCommand("chattr -i " + ShellQuote(p.string()) + " 2>/dev/null");
        }
    } restore{img, immutable};
    {
        // The manager lives in an inner scope, so its devices are closed and destroyed before the
        // hash is taken, and a write made on the way out would show.
        THddManager m;
        auto* d = dynamic_cast<THardDrive*>(m.FindByName(Utf8ToWide(img.string())));
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->Open(true, true, true));
        std::vector<uint8_t> sector(512);
        for (const auto& p : d->Partitions) {
            ASSERT_TRUE(p.Partition->Open(true, true, false));
            // Reads the last sector of the partition, the highest number still in range.
            EXPECT_TRUE(p.Partition->ReadSectors(sector.data(), 1, p.Size - 1));
            p.Partition->Flush();
            p.Partition->Close(false);
        }
        d->Flush();
        d->Close(false);
        EXPECT_FALSE(d->SaveToFile(img.string(), -1, -1));  // its own source
        // The link has another path but leads to the same file, so comparing path names would not
        // be enough to refuse it.
        const fs::path link = dir / "link.img";
        fs::create_symlink(img, link);
        EXPECT_FALSE(d->SaveToFile(link.string(), -1, -1));
        EXPECT_FALSE(d->Partitions[0].Partition->SaveToFile(link.string(), -1, -1));
        // A copy to a new file has to work, which shows that the refusals above come from the
        // target and not from a SaveToFile that fails on everything.
        EXPECT_TRUE(d->Partitions[0].Partition->SaveToFile((dir / "copy.img").string(), -1, -1));
    }
    EXPECT_EQ(Sha(img), before);
    if (!immutable) std::cout << "[ note ] chattr +i not available here; checked by hash only\n";
}

// 3 TiB is 6442450944 sectors of 512 bytes, more than the 4294967296 that 32 bits can count, so a
// sector number cut to 32 bits anywhere would give a wrong size or position.
TEST(Sources, SparseImageOverTwoTebibytes) {
    testsupport::ScratchDir dir;
    const fs::path img = dir / "huge.img";
    const uint64_t bytes = 3ull << 40;
    std::error_code ec;
    { std::ofstream create(img); }
    // Extends the empty file without writing data. The error code form does not throw, so a file
    // system with a lower size limit leads to a skip.
    fs::resize_file(img, bytes, ec);
    if (ec) GTEST_SKIP() << "this file system cannot hold a 3 TiB sparse file";
    THddManager m;
    auto* d = dynamic_cast<THardDrive*>(m.FindByName(Utf8ToWide(img.string())));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->SectorCount, static_cast<int64_t>(bytes / 512));
    EXPECT_EQ(d->ByteSize, bytes);
    const auto free = FreeAreas(*d);
    // A disk of zeros has no partition table, so one free area must cover all of it.
    ASSERT_EQ(free.size(), 1u);
    EXPECT_EQ(free[0].Size, d->SectorCount);
    ASSERT_TRUE(d->Open(true, false, false));
    std::vector<uint8_t> sector(512, 1);
    // The last sector starts 512 bytes before the 3 TiB mark, so the byte offset needs 64 bits as
    // well.
    EXPECT_TRUE(d->ReadSectors(sector.data(), 1, d->SectorCount - 1));
    d->Close(false);
}

}  // namespace
