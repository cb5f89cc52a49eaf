/*
 * Makes ext images with the e2fsprogs tools and gives tests the means to damage them and read them
 * back. Tests usually build a source tree, turn it into an image, wrap that in a storage and mount
 * a reader on it. The listing and export walks share one routine for listing a folder, and file
 * contents come through the block stream. The debugfs helpers find the byte offset of an inode or
 * block, so that a patch can be aimed before the reader is mounted.
 */
#include "tests/marlow/fs/ext2_fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "marlow/fs/block_file_stream.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/log.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/base/wide_text.h"
#include "tests/fuzz/reader_walk.h"
#include <fstream>
#include <regex>
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace ext2test {

// If the open fails, fd_ stays negative, no geometry is set here and Open() answers false. The
// size is cut to whole sectors: an image of 1,300 bytes gives 2 sectors and a ByteSize of 1,024.
FileStorage::FileStorage(const fs::path& image) : TStorage(nullptr) {
    fd_ = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
        SectorSize = 512;
        SectorCount = st.st_size / 512;
        ByteSize = static_cast<uint64_t>(SectorCount) * 512;
    }
}

FileStorage::~FileStorage() {
    if (fd_ >= 0) ::close(fd_);
}

// Both `count` and `first` are in sectors. One failing sector fails the whole request before the
// buffer is touched: with 10 in `Failing`, reading 8 sectors from 4 covers 4 to 11 and answers
// false. RawReads counts failed calls too.
bool FileStorage::ReadRaw(void* buffer, int32_t count, int64_t first) {
    ++RawReads;
    for (int64_t s = first; s < first + count; ++s)
        if (Failing.count(s) != 0) return false;
    const size_t len = static_cast<size_t>(count) * 512;
    // A short read, as at the end of the image, counts as a failure, so a partly filled buffer is
    // never reported as good.
    return ::pread(fd_, buffer, len, first * 512) == static_cast<ssize_t>(len);
}

std::string Utf8(const std::u16string& text) { return WideToUtf8(text); }

void MakeSourceTree(const fs::path& root, bool manyFiles) {
    fs::create_directories(root / "docs" / "deep" / "deeper");
    fs::create_directories(root / "empty dir");
    testsupport::WriteTextFile(root / "hello.txt", "hello, volume\n");
    testsupport::WriteTextFile(root / "docs" / "deep" / "deeper" / "leaf.txt", "leaf\n");
    testsupport::WriteTextFile(root / "docs" / "Grüße – 日本語.txt", "non-ascii\n");
    // 255 bytes is the longest name an ext directory record can hold.
    testsupport::WriteTextFile(root / "docs" / std::string(255, 'L'), "long name\n");
    testsupport::WriteTextFile(root / "empty.bin", "");
    // The fixed seed gives the same bytes on every run.
    std::mt19937 random(11);
    // With 1 KiB blocks, 12 direct and 256 singly indirect pointers cover 268 KiB, so this file
    // needs doubly indirect blocks as well. The extra 123 bytes leave its last block partly
    // filled.
    std::string big(1100 * 1024 + 123, '\0');
    for (char& c : big) c = static_cast<char>(random());
    testsupport::WriteTextFile(root / "docs" / "random.bin", big);
    std::string mid(300 * 1024 + 7, '\0');
    // Block sizes are not multiples of 26, so neighbouring blocks start with different letters and
    // a swapped block shows up in a comparison.
    for (size_t i = 0; i < mid.size(); ++i) mid[i] = static_cast<char>('a' + i % 26);
    testsupport::WriteTextFile(root / "docs" / "letters.txt", mid);
    // Sparse: data, a hole of 2 MiB, data; and one that starts with a hole.
    RunCommand("cd " + ShellQuote(root.string()) +
               " && printf head >sparse.bin && truncate -s 2M sparse.bin && printf tail >>sparse.bin"
               " && truncate -s 3M hole-first.bin && printf end >>hole-first.bin");
    fs::create_symlink("hello.txt", root / "short-link");
    // The target is 17 + 60 + 12 = 89 bytes, more than the 60 an inode can hold, so it needs a
    // block. The folder of x's does not exist, so the link dangles.
    fs::create_symlink("docs/deep/deeper/" + std::string(60, 'x') + "/../leaf.txt", root / "long-link");
    fs::create_symlink("docs/deep", root / "deep-link");
    fs::create_hard_link(root / "hello.txt", root / "docs" / "hard-link.txt");
    RunCommand("mkfifo " + ShellQuote((root / "a-fifo").string()));
    if (manyFiles) {
        fs::create_directories(root / "many");
        for (int i = 0; i < 5000; ++i) testsupport::WriteTextFile(root / "many" / ("f" + std::to_string(i)), std::to_string(i));
    }
}

bool MakeVolume(const fs::path& image, const std::string& type, const std::string& options, const fs::path& src,
                const std::string& size) {
    std::error_code ec;
    fs::remove(image, ec);
    // `options` goes in unquoted so that it can carry several switches. -F lets mke2fs work on a
    // plain file without asking.
    const std::string make = "mke2fs -q -F -t " + type + " " + options + " -d " + ShellQuote(src.string()) + " " +
                             ShellQuote(image.string()) + " " + size + " 2>&1";
    const auto made = RunCommand(make);
    if (made.status != 0) {
        ADD_FAILURE() << make << "\n" << made.output;
        return false;
    }
    // -f checks the volume even if it is marked clean, and -n opens it read-only, so the check
    // does not change the image.
    const auto check = RunCommand("e2fsck -fn " + ShellQuote(image.string()) + " 2>&1");
    if (check.status != 0) {
        ADD_FAILURE() << "e2fsck -fn found damage\n" << check.output;
        return false;
    }
    return true;
}

// Callers test the result for null, and declare the storage before the reader so that the reader
// is destroyed first.
std::unique_ptr<TExt2> Mount(TStorage& storage, bool deletedMode) {
    return fuzzentry::MountInMode<TExt2, TExt2_Reader, TExt2_Garnock>(storage, deletedMode);
}

bool MakeOnePartitionDisk(const fs::path& disk, const std::string& size, const std::string& type,
                          const fs::path& volume) {
    // The partition start and the dd offset must agree: 2048 sectors of 512 bytes are the 1 MiB
    // that seek=1 skips. conv=notrunc keeps dd from cutting the disk off where the volume ends.
    // The && chain stops at the first tool that fails.
    return RunCommand("truncate -s " + size + " " + ShellQuote(disk.string()) + " && echo 'start=2048, type=" + type +
                      "' | sfdisk -q " + ShellQuote(disk.string()) + " >/dev/null && dd if=" +
                      ShellQuote(volume.string()) + " of=" + ShellQuote(disk.string()) +
                      " bs=1M seek=1 conv=notrunc status=none")
               .status == 0;
}

TPartition* PartitionAt(THddManager& manager, const fs::path& disk, int64_t start) {
    // The cast gives null both when no device has that name and when the device found has no
    // partitions to offer.
    auto* device = dynamic_cast<TStorageWithPartitions*>(manager.FindByName(Utf8ToWide(disk.string())));
    if (device == nullptr) return nullptr;
    for (int32_t i = 0; i < device->PartitionCount(); ++i)
        if (device->Partition(i) && device->Partition(i)->Info.Start == start) return device->Partition(i);
    return nullptr;
}

namespace {

// A folder is visited before its contents. Children() has closed its search by the time this
// recurses, so no search handle stays open across levels.
void VisitFolder(FileSystem& reader, const TFileRecord& folder, const std::string& prefix, const EntryVisit& visit,
                 int depth) {
    // Ends the walk on a damaged volume whose folders contain each other.
    if (depth > 64) return;
    for (const TFileRecord& c : Children(reader, folder)) {
        const std::string path = prefix + Utf8(RecordName(c));
        visit(path, c);
        // A link to a folder carries both bits, so the directory bit alone would send the walk
        // through links.
        if ((c.Attributes & kAttrDirectory) && !(c.Attributes & kAttrLink)) VisitFolder(reader, c, path + "/", visit, depth + 1);
    }
}

// A short read clears the result but does not stop the export: the entry is still written and the
// rest follow.
bool ExportFolder(FileSystem& reader, const TFileRecord& folder, const fs::path& out, int depth) {
    if (depth > 64) return true;
    bool ok = true;
    for (const TFileRecord& c : Children(reader, folder)) {
        if (c.Attributes & kAttrDeleted) continue;
        const fs::path target = out / Utf8(RecordName(c));
        TBlockFileStreamStorage stream(c, -1);
        std::string data(static_cast<size_t>(stream.GetSize()), '\0');
        const int64_t got = stream.Read(data.data(), stream.GetSize());
        if (got != stream.GetSize()) ok = false;
        // The link bit is tested first because a link to a folder has the directory bit too. The
        // data of a link is its target.
        if (c.Attributes & kAttrLink) {
            fs::create_symlink(data, target);
        } else if (c.Attributes & kAttrDirectory) {
            fs::create_directories(target);
            // The recursive call stands before `&& ok` so that an earlier failure does not skip
            // this folder.
            ok = ExportFolder(reader, c, target, depth + 1) && ok;
        } else {
            testsupport::WriteTextFile(target, data);
        }
    }
    return ok;
}

}  // namespace

std::vector<TFileRecord> Children(FileSystem& reader, const TFileRecord& folder) {
    std::vector<TFileRecord> children;
    TFileRecord rec;
    // The first entry arrives with the handle, hence the do-while below. On -1 there is no search
    // to close.
    const int32_t h = reader.FindFirstIn(folder, rec, nullptr);
    if (h == -1) return children;
    do {
        if (!IsDotEntry(rec)) children.push_back(rec);
    } while (reader.FindNext(h, rec));
    reader.FindClose(h);
    return children;
}

void VisitAll(FileSystem& reader, const EntryVisit& visit) { VisitFolder(reader, reader.RootRecord, "", visit, 0); }

std::map<std::string, Entry> ListAll(FileSystem& reader) {
    std::map<std::string, Entry> out;
    VisitAll(reader, [&out](const std::string& path, const TFileRecord& c) { out[path] = Entry{c.Attributes, c.Size, c.Id}; });
    return out;
}

bool ExportAll(FileSystem& reader, const fs::path& out) {
    fs::create_directories(out);
    return ExportFolder(reader, reader.RootRecord, out, 0);
}

std::string ReadWhole(FileSystem& reader, const std::string& path, size_t piece) {
    // The reader takes rooted paths with backslashes: "docs/random.bin" becomes
    // "\docs\random.bin".
    std::u16string wide = u"\\" + Utf8ToWide(path);
    for (char16_t& c : wide)
        if (c == u'/') c = u'\\';
    TFileRecord rec;
    if (!reader.FindPath(wide, rec, nullptr, true)) {
        ADD_FAILURE() << "no record for " << path;
        return {};
    }
    TBlockFileStreamStorage stream(rec, -1);
    std::string data;
    std::string buf(piece, '\0');
    // The loop ends on zero or a negative result alike, so a damaged file gives the bytes before
    // the damage and callers judge by the content.
    int64_t got;
    while ((got = stream.Read(buf.data(), static_cast<int64_t>(piece))) > 0) data.append(buf.data(), got);
    return data;
}

std::string Debugfs(const fs::path& image, const std::string& request, bool write) {
    // Quoting the request keeps the shell from taking the < and > around an inode number as
    // redirections.
    const auto r = RunCommand("debugfs " + std::string(write ? "-w " : "") + "-R " + ShellQuote(request) + " " +
                              ShellQuote(image.string()) + " 2>/dev/null");
    EXPECT_EQ(r.status, 0) << request;
    return r.output;
}

uint64_t InodeOffset(const fs::path& image, uint32_t inode) {
    const std::string out = Debugfs(image, "imap <" + std::to_string(inode) + ">");
    std::smatch m;
    // The block is decimal and the offset hexadecimal: block 6, offset 0x0100 with 1 KiB blocks
    // gives 6 * 1024 + 256 = 6400.
    if (!std::regex_search(out, m, std::regex(R"(located at block (\d+), offset 0x([0-9a-fA-F]+))"))) {
        ADD_FAILURE() << out;
        return 0;
    }
    return std::stoull(m[1]) * VolumeBlockSize(image) + std::stoull(m[2], nullptr, 16);
}

uint64_t BlockOf(const fs::path& image, uint32_t inode, uint64_t logical) {
    const std::string out = Debugfs(image, "bmap <" + std::to_string(inode) + "> " + std::to_string(logical));
    // stoull stops at the first character after the number, and throws if the output does not
    // start with one.
    return std::stoull(out);
}

uint32_t VolumeBlockSize(const fs::path& image) {
    const std::string out = Debugfs(image, "stats -h");
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(Block size:\s+(\d+))"))) return 0;
    return static_cast<uint32_t>(std::stoul(m[1]));
}

void Patch(const fs::path& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // Opening for both input and output keeps the existing contents; output alone would empty the
    // image.
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good());
}

// Lowest byte first, as ext stores its fields: 0x10000000 gives 0, 0, 0, 0x10.
std::vector<uint8_t> Le32Bytes(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

LogCapture::LogCapture() {
    // The callback holds `this`, so it must be cleared before the object dies.
    SetLogCallback([this](const std::string& line, uint8_t) { lines.push_back(line); });
}

// Clears the callback rather than restoring an earlier one, so two captures must not overlap.
LogCapture::~LogCapture() { SetLogCallback({}); }

bool LogCapture::Contains(const std::string& text) const {
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace ext2test
