/*
 * Builds RAID member images in a fixture VM and runs the RAID manager over them. The first VmSets
 * call creates a scratch directory, makes or reuses an ext4 image, prepares one partitioned disk
 * and a row of whole disks, lets the VM job work on them, then turns each table entry into a list
 * of member files. Scan opens chosen files and detects sets over them, and ReadSet reads a set's
 * first bytes back. The scratch directory is shared state, so VmImage gives an empty path until
 * VmSets has run.
 */
#include "tests/marlow/storage/raid_fixtures.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "marlow/storage/hard_drive.h"
#include "marlow/base/wide_text.h"
#include "tests/marlow/storage/storage_fixtures.h"
#include "tests/support/fixture_vm.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace raidtest {
namespace {

// Has to match kLayouts, whose entries with `whole` false use 2+3+3+3+3+4+2 = 20 partitions.
constexpr int kV90Parts = 20;
constexpr uint64_t kV90PartBytes = 32ull << 20;
constexpr uint64_t kWholeDiskBytes = 160ull << 20;
// The whole-disk entries of kLayouts use 2+2+3+4+2+2+3 = 18 disks, numbered 0 to 17.
constexpr int kWholeDisks = 18;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// Copies `length` bytes of `from` at `at` into a new file `to`, reading only
// the data the file holds: a member is mostly holes, and reading them as
// zeros made up most of the time every RAID test program spent here.
bool CopySparseRange(const fs::path& from, uint64_t at, uint64_t length, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Setting the full length first lets the loop skip holes: what is never written, a trailing
    // hole included, reads back as zeros.
    bool ok = in >= 0 && out >= 0 && ::ftruncate(out, static_cast<off_t>(length)) == 0;
    std::vector<char> buffer(1 << 20);
    const auto end = static_cast<off_t>(at + length);
    for (off_t pos = static_cast<off_t>(at); ok && pos < end;) {
        const off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0) {
            ok = errno == ENXIO;  // nothing but holes up to the end of the file
            break;
        }
        if (data >= end) break;
        // The end of the file counts as a hole, so data running up to the last byte still gets an
        // end; the clamp keeps the copy inside the range. A failed seek gives -1, which the next
        // line turns into a failure.
        const off_t hole = std::min(::lseek(in, data, SEEK_HOLE), end);
        ok = hole > data;
        for (off_t p = data; ok && p < hole;) {
            // A short read is fine, since the loop continues where it stopped, but an empty read
            // or a short write fails the copy. Subtracting `at` turns the disk offset into one
            // within the member file.
            const ssize_t got = ::pread(in, buffer.data(), std::min<size_t>(buffer.size(), static_cast<size_t>(hole - p)), p);
            ok = got > 0 && ::pwrite(out, buffer.data(), static_cast<size_t>(got), p - static_cast<off_t>(at)) == got;
            p += got;
        }
        pos = hole;
    }
    if (in >= 0) ::close(in);
    // A write error may show up only at close, so its result counts too.
    if (out >= 0 && ::close(out) != 0) ok = false;
    EXPECT_TRUE(ok) << "copying " << length << " bytes at " << at << " of " << from << " to " << to;
    return ok;
}

// mke2fs stamps inodes with the source files' change times, so the image is
// made once per build tree and kept: the VM's cache key stays the same.
bool MakeImage(const fs::path& dir) {
    const fs::path kept = fs::path(QUARNELL_TEST_SCRATCH).parent_path() / "raid-fixture-image/fs.img";
    fs::create_directories(dir / "src");
    if (!fs::exists(kept)) {
        const fs::path tree = dir / "tree";
        fs::create_directories(tree / "docs/deep");
        testsupport::WriteTextFile(tree / "docs/readme.txt", "raid fixture\n");
        testsupport::WriteTextFile(tree / "docs/deep/p.bin", testsupport::PatternBytes(700000, 7));
        testsupport::WriteTextFile(tree / "big.bin", testsupport::PatternBytes(3 << 20, 9));
        for (int i = 0; i < 40; ++i) testsupport::WriteTextFile(tree / ("f" + std::to_string(i)), testsupport::PatternBytes(1000 * i, i));
        fs::create_directories(kept.parent_path());
        // The process id keeps test programs running side by side from writing the same file, and
        // the rename puts only a finished image under the kept name.
        const fs::path made = kept.string() + ".part" + std::to_string(getpid());
        if (!storagetest::Sh("mke2fs -q -F -t ext4 -b 1024 -d " + Q(tree) + " " + Q(made) + " 8M")) return false;
        fs::rename(made, kept);
    }
    fs::copy_file(kept, dir / "src/fs.img", fs::copy_options::overwrite_existing);
    return true;
}

struct Layout {
    const char* name;
    uint8_t type;
    int first;  // 0.90: first partition; else first whole disk (0-based)
    int count;
    bool whole;
};

constexpr Layout kLayouts[] = {
    {"l1", kRaidMirror, 1, 2, false},     {"l4", kRaid4, 3, 3, false},    {"l5la", kRaid5, 6, 3, false},
    {"l5ra", kRaid5, 9, 3, false},        {"l5ls", kRaid5, 12, 3, false}, {"l10", kRaid10, 15, 4, false},
    {"lin", kRaidSpan, 19, 2, false},     {"r0", kRaidStripe, 0, 2, true}, {"r1", kRaidMirror, 2, 2, true},
    {"r5", kRaid5, 4, 3, true},           {"r10", kRaid01, 7, 4, true},    {"d0", kRaidStripe, 11, 2, true},
    {"d1", kRaidMirror, 13, 2, true},     {"d5", kRaid5, 15, 3, true},
};

std::vector<MadeSet> Build(const fs::path& dir) {
    if (!testsupport::RequireTool("mdadm") || !testsupport::RequireTool("mke2fs") || !MakeImage(dir)) return {};
    const fs::path v90 = dir / "v90.img";
    storagetest::MakeSparse(v90, kV90Parts * kV90PartBytes + (4ull << 20));
    // The doubled backslash leaves the escape for the shell's printf to turn into a line end.
    std::string script = "label: gpt\\n";
    for (int i = 0; i < kV90Parts; ++i) script += "size=32MiB\\n";
    if (!storagetest::Sh("printf '" + script + "' | sfdisk -q " + Q(v90))) return {};
    // The partitioned disk comes first, so whole disk k sits at index k + 1.
    std::vector<fs::path> disks = {v90};
    for (int i = 0; i < kWholeDisks; ++i) {
        disks.push_back(dir / ("disk" + std::to_string(i) + ".img"));
        storagetest::MakeSparse(disks.back(), kWholeDiskBytes);
    }
    const fs::path job = fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/storage/raid_vm_job.sh";
    if (!testsupport::RunFixtureVm("gpt 20x32MiB + 18x160MiB", job, dir / "src", disks)) return {};
    const std::vector<storagetest::Extent> parts = storagetest::SfdiskExtents(v90);
    if (parts.size() != kV90Parts) {
        ADD_FAILURE() << "the 0.90 disk lost its partitions";
        return {};
    }
    std::vector<MadeSet> sets;
    for (const Layout& l : kLayouts) {
        MadeSet set{l.name, l.type, {}, {}};
        for (int i = 0; i < l.count; ++i) {
            if (l.whole) {
                set.members.push_back(disks[static_cast<size_t>(l.first + i + 1)]);
                // Letters start at b because the partitioned disk is first: r5 begins at whole
                // disk 4 and gets vdf, vdg and vdh.
                set.serials.push_back(std::string("/dev/vd") + static_cast<char>('b' + l.first + i));
                continue;
            }
            // Partitions in the table count from 1, so l4 with first 3 uses parts[2] to parts[4].
            const storagetest::Extent e = parts[static_cast<size_t>(l.first - 1 + i)];
            const fs::path member = dir / (std::string(l.name) + "-" + std::to_string(i) + ".img");
            if (!CopySparseRange(v90, static_cast<uint64_t>(e.start) * 512, static_cast<uint64_t>(e.size) * 512, member))
                return {};
            set.members.push_back(member);
        }
        sets.push_back(set);
    }
    return sets;
}

// Removed when the test program ends.
std::unique_ptr<testsupport::ScratchDir> gDir;

}  // namespace

const std::vector<MadeSet>& VmSets() {
    // The initializer runs once, so a failed build is remembered too and later calls return the
    // same empty list.
    static const std::vector<MadeSet> sets = [] {
        gDir = std::make_unique<testsupport::ScratchDir>();  // kept for the whole run
        return Build(gDir->path());
    }();
    return sets;
}

fs::path VmImage() { return gDir ? gDir->path() / "src/fs.img" : fs::path(); }

Scan::Scan(const std::vector<fs::path>& files, const std::vector<std::string>& serials) {
    disks.IncludeFloppy = false;
    for (size_t i = 0; i < files.size(); ++i) {
        auto* drive = dynamic_cast<THardDrive*>(disks.FindByName(Utf8ToWide(files[i].string())));
        EXPECT_NE(drive, nullptr) << files[i];
        if (drive && i < serials.size()) drive->Serial = serials[i];
    }
    // Serials are set by now, so detection can see them. The manager points at `disks`, which is
    // declared before `raid` and so destroyed after it.
    raid = std::make_unique<TRaidManager>(&disks);
    raid->Rescan();
}

// Null unless there is exactly one device and it is a TRaidDevice; a wrong count fails the test
// but does not stop it, so callers must check the pointer.
TRaidDevice* Scan::Only() {
    EXPECT_EQ(raid->Count(), 1);
    return raid->Count() == 1 ? dynamic_cast<TRaidDevice*>(raid->Device(0)) : nullptr;
}

std::vector<uint8_t> ReadSet(TRaidDevice& device, size_t n) {
    std::vector<uint8_t> bytes(n);
    if (!device.Open(true, false, false)) return {};
    const bool read = device.ReadAt(bytes.data(), static_cast<int64_t>(n), 0);
    // Closed before the result is looked at, so a failed read does not leave the device open.
    device.Close(false);
    if (!read) return {};
    return bytes;
}

}  // namespace raidtest
