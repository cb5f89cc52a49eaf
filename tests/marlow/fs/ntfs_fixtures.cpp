/*
 * Builds NTFS volumes with mkntfs and ntfs-3g for the tests, then reads them through the project's
 * readers or changes single MFT records in place. The volume functions pass a filling script to
 * BuildVolume, which runs it in a mounted image and caches the result under a key made from its
 * inputs. A test mounts that image in live or deleted mode, finds records by path or by listing
 * everything, and reads their data through a block stream. Cached images are reused by later runs,
 * so a test that edits records works on a copy from CopyOf.
 */
#include "tests/marlow/fs/ntfs_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>

#include "marlow/fs/block_file_stream.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/wide_text.h"
#include "tests/fuzz/reader_walk.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace ntfstest {

namespace {

// Makes, mounts, fills and unmounts: $1 image, $2 mount point, $3 mkntfs
// options, $4 size, $5 mount options, $6 filling script, $7 the unmount
// helper. The image is done once ntfs-3g has ended, not when umount returns.
constexpr const char* kBuildScript = R"SH(
set -e
. "$7"
img="$1"; mnt="$2"
truncate -s "$4" "$img"
mkntfs -F -Q -q $3 "$img" >/dev/null 2>&1
mkdir -p "$mnt"
ntfs-3g -o "$5" "$img" "$mnt"
trap 'cd /; fusermount -u "$mnt" 2>/dev/null || umount "$mnt"' EXIT
cd "$mnt"
bash -e "$6"
cd /
trap - EXIT
unmount_image "$mnt" "$img"
)SH";

// Reparse data of a junction (tag 0xA0000003) or an absolute symbolic link
// (0xA000000C) to \??\C:<path>, as setfattr takes it.
constexpr const char* kReparseHelper = R"SH(
reparse() {
  python3 - "$1" "$2" <<'PY'
import sys
kind, path = sys.argv[1], sys.argv[2]
s = ('\\??\\C:' + path).encode('utf-16-le'); q = ('C:' + path).encode('utf-16-le')
if kind == 'junction':
    tag = 0xA0000003
    body = (0).to_bytes(2, 'little') + len(s).to_bytes(2, 'little') + (len(s) + 2).to_bytes(2, 'little') + \
        len(q).to_bytes(2, 'little') + s + b'\0\0' + q + b'\0\0'
elif kind == 'relative':
    s = path.encode('utf-16-le'); q = s
    tag = 0xA000000C
    body = (0).to_bytes(2, 'little') + len(s).to_bytes(2, 'little') + len(s).to_bytes(2, 'little') + \
        len(q).to_bytes(2, 'little') + (1).to_bytes(4, 'little') + s + q
else:
    tag = 0xA000000C
    body = (0).to_bytes(2, 'little') + len(s).to_bytes(2, 'little') + len(s).to_bytes(2, 'little') + \
        len(q).to_bytes(2, 'little') + (0).to_bytes(4, 'little') + s + q
print('0x' + (tag.to_bytes(4, 'little') + len(body).to_bytes(2, 'little') + b'\0\0' + body).hex())
PY
}
)SH";

// The order of steps matters. The big stream is written before the gap files, and random.bin's
// main data only after every other gap file is gone, so it falls into the holes. The deletions
// come last, because a file made after them could take the freed records and clusters. Random
// content differs from build to build, so tests can rely on its size but not on fixed bytes.
constexpr const char* kSharedFill = R"SH(
mkdir -p docs/deep/deeper "empty dir" packed target
printf 'hello, volume\n' > hello.txt
printf 'leaf\n' > docs/deep/deeper/leaf.txt
printf 'non-ascii\n' > "docs/Grüße – 日本語.txt"
printf 'long name\n' > "docs/$(printf 'L%.0s' $(seq 1 255))"
: > empty.bin
printf 'stream data\n' > 'hello.txt:extra'
head -c 70000 /dev/urandom > 'docs/random.bin:big stream'
ln hello.txt docs/hard-link.txt
# Interleaved files, every other one removed: the next big file is fragmented.
for i in $(seq 1 12); do head -c 20000 /dev/urandom > "gap$i"; done
for i in 1 3 5 7 9 11; do rm "gap$i"; done
head -c 1126523 /dev/urandom > docs/random.bin
for i in 2 4 6 8 10 12; do rm "gap$i"; done
# Sparse: larger than the volume; and data and holes inside one 16-cluster chunk.
printf head > huge-sparse.bin; truncate -s 100M huge-sparse.bin; printf tail >> huge-sparse.bin
printf start > mixed-sparse.bin; printf middle | dd of=mixed-sparse.bin bs=1 seek=20480 conv=notrunc 2>/dev/null
truncate -s 200000 mixed-sparse.bin
# A compressed folder: what is written into it is compressed.
setfattr -n system.ntfs_attrib_be -v 0x00000810 packed
for i in $(seq 1 20000); do echo "line $i of a compressible text"; done > packed/text.txt
head -c 100000 /dev/urandom > packed/noise.bin
{ printf 'abc%.0s' $(seq 1 5000); head -c 30000 /dev/urandom; printf 'xyz%.0s' $(seq 1 9000); } > packed/mixed.bin
printf 'target file\n' > target/inside.txt
mkdir junction; setfattr -n system.ntfs_reparse_data -v "$(reparse junction '\target')" junction
: > symlink; setfattr -n system.ntfs_reparse_data -v "$(reparse symlink '\target\inside.txt')" symlink
mkdir relative; setfattr -n system.ntfs_reparse_data -v "$(reparse relative '..\target')" relative
printf 'gone soon\n' > deleted.txt; mkdir gone-dir; printf 'inside a deleted folder\n' > gone-dir/orphan.txt
rm deleted.txt; rm -r gone-dir
)SH";

// Appended to the shared script, so it starts in the root of the volume. Each file holds its own
// number without a newline: f1234 reads as "1234".
constexpr const char* kManyFill = R"SH(
mkdir many
cd many
for i in $(seq 0 4999); do printf "$i" > "f$i"; done
)SH";

}  // namespace

// Returns the cached image, building it first if needed. A failure is recorded and gives an empty
// path, which callers have to check before using the image.
fs::path BuildVolume(const std::string& name, const std::string& mkntfsOptions, const std::string& size,
                     const std::string& fill, const std::string& mountOptions) {
    // A changed script or option gives a new key and with it a new image, while unchanged input
    // finds the old one. The hash only names files, so a library that hashes differently merely
    // causes a rebuild.
    const std::string key = std::to_string(std::hash<std::string>{}(
        std::string(kBuildScript) + kReparseHelper + mkntfsOptions + size + fill + mountOptions));
    const fs::path cache = fs::path(QUARNELL_TEST_SCRATCH) / "ntfs-fixtures";
    fs::create_directories(cache);
    const fs::path image = cache / (name + "-" + key + ".img");
    // The volume is made in this folder and moved to its final name only after a clean unmount, so
    // an image that exists under that name is complete. Leftovers of an interrupted build are
    // removed first.
    const fs::path work = cache / (name + "-" + key + ".work");
    const fs::path script = cache / (name + "-" + key + ".fill.sh");
    // One process builds, the others wait on the lock and find it made.
    const std::string build =
        "exec 9>" + ShellQuote((cache / (name + ".lock")).string()) + "; flock 9; " + "[ -s " +
        ShellQuote(image.string()) + " ] && exit 0; " + "rm -rf " + ShellQuote(work.string()) + "; mkdir -p " +
        ShellQuote(work.string()) + " && bash -c " + ShellQuote(kBuildScript) + " build " +
        ShellQuote((work / "v.img").string()) + " " + ShellQuote((work / "mnt").string()) + " " +
        ShellQuote(mkntfsOptions) + " " + size + " " + ShellQuote(mountOptions) + " " + ShellQuote(script.string()) + " " +
        ShellQuote(testsupport::UnmountHelper()) + " 2>&1 && mv " + ShellQuote((work / "v.img").string()) + " " + ShellQuote(image.string()) + " && rm -rf " +
        ShellQuote(work.string());
    // Written before the lock is taken. Processes that write the same path write the same text,
    // since the key in the name covers the script.
    testsupport::WriteTextFile(script, std::string(kReparseHelper) + fill);
    // The time limit includes waiting for the lock while another process builds. In the command,
    // the word "build" fills $0, so the image path arrives as $1; the mkntfs options go in as one
    // argument and are split into words inside the script.
    const auto r = RunCommand(build, testsupport::CommandLimits{std::chrono::seconds(1800)});
    if (r.status != 0 || !fs::exists(image)) {
        ADD_FAILURE() << "building the NTFS volume " << name << " failed\n" << r.output;
        return {};
    }
    return image;
}

// The two variants have different names and therefore separate locks, so building one does not
// hold up the other.
fs::path SharedVolume(bool manyFiles) {
    if (!testsupport::RequireTool("mkntfs") || !testsupport::RequireTool("ntfs-3g") ||
        !testsupport::RequireTool("setfattr"))
        return {};
    return manyFiles ? BuildVolume("many", "-L MarlowTest", "24M", std::string(kSharedFill) + kManyFill)
                     : BuildVolume("shared", "-L MarlowTest", "24M", kSharedFill);
}

// The link names are 122 or 123 characters long, so each name attribute takes 336 bytes (24 of
// header, 66 of fixed fields, two per character, rounded up to 8). A record of 1024 bytes holds no
// more than two of them, which pushes the 41 names into extension records.
fs::path AttributeListVolume() {
    return BuildVolume("attrlist", "", "8M", R"SH(
head -c 300000 /dev/urandom > linked
for i in $(seq 1 40); do ln linked "$(printf 'n%.0s' $(seq 1 120))-$i"; done
for i in $(seq 1 30); do head -c 700 /dev/urandom > "linked:s$i"; done
)SH");
}

fs::path ContinuedMftFolder() {
    for (const char* tool : {"mkntfs", "ntfs-3g", "fls", "istat", "icat", "fsstat", "python3"})
        if (!testsupport::RequireTool(tool)) return {};
    return testsupport::BuildCachedFixture(fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/fs/ntfs_continued_mft.sh",
                                           "ntfs-continued-mft", "",
                                           "the NTFS volume whose $MFT goes on in an extension record", "gone");
}

fs::path CopyOf(const fs::path& image, const fs::path& folder) {
    const fs::path copy = folder / image.filename();
    fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
    return copy;
}

// Both modes come back as the common base type, so one test body can run over either.
std::unique_ptr<TNTFS> Mount(TStorage& storage, bool deletedMode) {
    return fuzzentry::MountInMode<TNTFS, TNTFS_Reader, TNTFS_Garnocker>(storage, deletedMode);
}

// Keyed by path: if a reader lists the same path twice, the later entry replaces the earlier one
// and the duplicate does not show here.
std::map<std::string, Entry> ListAll(FileSystem& reader) {
    std::map<std::string, Entry> out;
    ext2test::VisitAll(reader,
                       [&out](const std::string& path, const TFileRecord& c) { out[path] = Entry{c.Attributes, c.Size, c.Id, c}; });
    return out;
}

// Turns "docs/random.bin" into "\docs\random.bin" for the lookup. A path that is not found records
// a failure and still returns a record, so the test goes on.
TFileRecord RecordOf(FileSystem& reader, const std::string& path) {
    std::u16string wide = u"\\" + Utf8ToWide(path);
    for (char16_t& c : wide)
        if (c == u'/') c = u'\\';
    TFileRecord rec;
    if (!reader.FindPath(wide, rec, nullptr, true)) ADD_FAILURE() << "no record for " << path;
    return rec;
}

std::string ReadWhole(FileSystem& reader, const std::string& path, size_t piece, const std::string& stream) {
    return ReadRecord(RecordOf(reader, path), piece, stream);
}

std::string ReadRecord(const TFileRecord& rec, size_t piece, const std::string& stream) {
    std::unique_ptr<TBlockFileStreamStorage> s;
    if (stream.empty())
        s = std::make_unique<TBlockFileStreamStorage>(rec, -1);
    else
        s.reset(TBlockFileStreamStorage::CreateStream(rec, -1, Utf8ToWide(stream), 0x80));
    if (!s->Opened) {
        ADD_FAILURE() << Utf8(RecordName(rec)) << " does not open";
        return {};
    }
    std::string data;
    std::string buf(piece, '\0');
    // Only the bytes actually read are appended. A result of zero or less ends the loop, so a read
    // error shows as data that is too short, not as a failure of its own.
    int64_t got;
    while ((got = s->Read(buf.data(), static_cast<int64_t>(piece))) > 0) data.append(buf.data(), got);
    return data;
}

std::string Tool(const std::string& command) {
    const auto r = RunCommand(command);
    EXPECT_EQ(r.status, 0) << command;
    return r.output;
}

// For example, a first cluster of 4, clusters of 4096 bytes and record 5 give 4 * 4096 + 5 * 1024
// = 21504. Holds only for volumes with records of 1024 bytes.
uint64_t RecordOffset(const fs::path& image, uint32_t record) {
    // The MFT of these small volumes is one run: its first cluster and size.
    const std::string info = Tool("ntfsinfo -m " + ShellQuote(image.string()) + " 2>/dev/null");
    std::smatch m;
    const std::regex lcn(R"(LCN of Data Attribute for FILE_MFT:\s*(\d+))"), cluster(R"(Cluster Size:\s*(\d+))");
    if (!std::regex_search(info, m, lcn)) {
        ADD_FAILURE() << info;
        return 0;
    }
    // Taken out before the next search, which overwrites the matches.
    const uint64_t first = std::stoull(m[1]);
    std::regex_search(info, m, cluster);
    return first * std::stoull(m[1]) + uint64_t{record} * 1024;
}

void Patch(const fs::path& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // Opening for both reading and writing keeps the existing content; for writing alone the file
    // would be emptied.
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void EditRecord(const fs::path& image, uint32_t record, const std::function<void(std::vector<uint8_t>&)>& edit) {
    EditRecordAt(image, RecordOffset(image, record), edit);
}

// For callers that know the byte offset already. The edit function sees the record with its real
// bytes and has to keep its size of 1024 and the place of its update sequence array, which is
// looked up before the edit.
void EditRecordAt(const fs::path& image, uint64_t offset, const std::function<void(std::vector<uint8_t>&)>& edit) {
    std::vector<uint8_t> r(1024);
    {
        std::ifstream f(image, std::ios::binary);
        f.seekg(static_cast<std::streamoff>(offset));
        f.read(reinterpret_cast<char*>(r.data()), 1024);
    }
    // Undo the fixups, edit, and put them back so the record stays whole.
    const size_t usa = r[4] | (r[5] << 8);
    // The last two bytes of each 512-byte sector are kept in the array: bytes 510 and 511 come
    // from usa + 2, bytes 1022 and 1023 from usa + 4.
    for (size_t i = 1; i < 3; ++i) {
        r[i * 512 - 2] = r[usa + 2 * i];
        r[i * 512 - 1] = r[usa + 2 * i + 1];
    }
    edit(r);
    // The edited sector ends are saved to the array before the sequence number overwrites them;
    // the other way round they would be lost.
    for (size_t i = 1; i < 3; ++i) {
        r[usa + 2 * i] = r[i * 512 - 2];
        r[usa + 2 * i + 1] = r[i * 512 - 1];
        r[i * 512 - 2] = r[usa];
        r[i * 512 - 1] = r[usa + 1];
    }
    Patch(image, offset, r);
}

}  // namespace ntfstest
