/*
 * Checks which reader class CreateImageFile picks for a file, and that readers cope with damaged
 * content. The table test writes a few contents under many names, asks the factory for a reader,
 * compares its exact class through IsKind and then opens it, because class and success are
 * separate answers. Contents that open there all stem from one ISO, so their readers must deliver
 * the same number of bytes. The random test goes around the factory and hands the same file to
 * three readers directly.
 */
#include "containers/image_factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <typeinfo>

#include "byteio/engine_error.h"
#include "containers/bin_file.h"
#include "containers/ccd_file.h"
#include "containers/cif_file.h"
#include "containers/iso_file.h"
#include "containers/mds_file.h"
#include "containers/nrg_file.h"
#include "containers/uif_cut_file.h"
#include "tests/containers/image_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

namespace {

enum class Kind { Iso, Bin, Cif, Plain, Cue, Ccd, Mds, Nrg, UifWithoutTrailer };

// Exact dynamic types are compared. The readers are held through CorvinFile pointers, so a
// dynamic_cast test would let each of them pass as Kind::Plain too. The pointer must not be null,
// since typeid on a dereferenced null pointer throws std::bad_typeid.
bool IsKind(CorvinFile* file, Kind kind) {
    switch (kind) {
    case Kind::Iso: return typeid(*file) == typeid(QuarnellFile);
    case Kind::Bin: return typeid(*file) == typeid(CorvinBINFile);
    case Kind::Cif: return typeid(*file) == typeid(CorvinCIFFile);
    case Kind::Plain: return typeid(*file) == typeid(CorvinFile);
    case Kind::Cue: return typeid(*file) == typeid(CorvinCUEFile);
    case Kind::Ccd: return typeid(*file) == typeid(CorvinCCDImageFile);
    case Kind::Mds: return typeid(*file) == typeid(CorvinMDSImageFile);
    case Kind::Nrg: return typeid(*file) == typeid(CorvinNRGImageFile);
    case Kind::UifWithoutTrailer: return typeid(*file) == typeid(CorvinUIFWithoutTrailerFile);
    }
    return false;
}

}  // namespace

TEST(ImageFactory, ClassByContentAndName) {
    ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    const auto bytes = ReadFileBytes(iso);
    std::vector<uint8_t> withHeader(512, 0);
    withHeader.insert(withHeader.end(), bytes.begin(), bytes.end());
    const auto raw = imagetest::FrameRaw(bytes, 1);
    // The fill holds no descriptor signature, and 50000 bytes reach past 32768, where an ISO has
    // its first descriptor. A refusal therefore comes from the content and not from a short file.
    const std::vector<uint8_t> unknown(50000, 0x3C);
    // The dot in the folder name must not count: "a.b/noextension" has no extension and goes to
    // the generic reader.
    fs::create_directories(dir / "a.b");

    struct Case {
        std::string name;
        const std::vector<uint8_t>* content;
        int forceGeneric;
        Kind kind;
        bool opens;
    };
    // A row's class and its outcome are independent: unknown.iso still gets the ISO reader, which
    // then refuses it. With forceGeneric 1 the extension loses its say, so forced.cue gets the
    // generic reader where not.cue gets the CUE one.
    const Case cases[] = {
        {"plain.iso", &bytes, 0, Kind::Iso, true},
        {"UPPER.ISO", &bytes, 0, Kind::Iso, true},
        {"header.iso", &withHeader, 0, Kind::Iso, true},
        {"image.bin", &raw, 0, Kind::Bin, true},
        {"image.Bin", &raw, 0, Kind::Bin, true},
        {"image.cif", &withHeader, 0, Kind::Cif, true},
        {"forced.iso", &bytes, 1, Kind::Cif, true},
        {"forced.bin", &raw, 1, Kind::Cif, true},
        {"raw.img", &raw, 0, Kind::Cif, true},  // unknown extension: read generically
        {"noextension", &bytes, 0, Kind::Cif, true},
        {"a.b/noextension", &unknown, 0, Kind::Cif, false},
        {"unknown.xyz", &unknown, 0, Kind::Cif, false},
        {"unknown.iso", &unknown, 0, Kind::Iso, false},
        {"unknown.bin", &unknown, 0, Kind::Bin, false},
        {"not.cue", &unknown, 0, Kind::Cue, false},
        {"not.NRG", &unknown, 0, Kind::Nrg, false},
        {"not.mds", &unknown, 0, Kind::Mds, false},
        {"not.ccd", &unknown, 0, Kind::Ccd, false},
        {"forced.cue", &unknown, 1, Kind::Cif, false},
        // A ".uif" without a UIF trailer: an image renamed is read as one,
        // anything else is refused as a UIF cut short or damaged.
        {"cut.uif", &unknown, 0, Kind::UifWithoutTrailer, false},
        {"renamed.uif", &bytes, 0, Kind::UifWithoutTrailer, true},
        // DAA is known by content only, never by its name.
        {"unknown.daa", &unknown, 0, Kind::Cif, false},
        // A .dmg without a UDIF trailer is a disk read as it stands.
        {"plain.dmg", &bytes, 0, Kind::Plain, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        WriteFileBytes(path, *c.content);
        std::unique_ptr<CorvinFile> file(CreateImageFile(path.c_str(), c.forceGeneric));
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(IsKind(file.get(), c.kind)) << typeid(*file).name();
        EXPECT_EQ(file->Open(path.c_str(), "rb"), c.opens);
        if (c.kind == Kind::UifWithoutTrailer) {
            EXPECT_EQ(file->openError, c.opens ? 0u : uint32_t(kErrUifDamaged));
        }
        if (c.opens) {
            // Junk headers and raw framing must not show in the output: image.bin stores 2352
            // bytes for each 2048 it delivers, yet the total equals the ISO's size.
            EXPECT_EQ(imagetest::ReadAll(*file).size(), bytes.size());
        }
    }
    // The factory hands out a reader even when no file exists; the absence is reported by Open.
    std::unique_ptr<CorvinFile> missing(CreateImageFile((dir / "missing.iso").c_str(), 0));
    EXPECT_FALSE(missing->Open((dir / "missing.iso").c_str(), "rb"));
}

TEST(ImageFactory, HostileFilesNeverCrashAnyReader) {
    // Random bytes sprinkled with descriptor signatures and their fragments,
    // some cut at the end of the file; every reader either refuses the file or
    // reads it to its end within its stated size.
    ScratchDir dir;
    // A fixed seed gives the same files on each run, so the round number printed on failure is
    // enough to find the input again.
    std::mt19937 rng(2024);
    const char* const pieces[] = {"\1CD001\1", "\0BEA01\1", "\377CD001\1", "\0NSR02\1", "\2CD001", "CD0"};
    const fs::path path = dir / "hostile";
    int opened = 0;
    for (int round = 0; round < 60; ++round) {
        std::vector<uint8_t> content(rng() % 60000);
        for (auto& b : content) b = static_cast<uint8_t>(rng() % 4 ? 0 : rng());
        // The length drawn above can be 0, and the modulo by content.size() needs a nonempty
        // buffer.
        for (int k = 0; k < 6 && !content.empty(); ++k) {
            const std::string piece = pieces[rng() % 6];
            const size_t at = rng() % content.size();
            for (size_t i = 0; i <= piece.size() && at + i < content.size(); ++i) content[at + i] = piece.c_str()[i];
        }
        WriteFileBytes(path, content);
        std::unique_ptr<CorvinFile> readers[] = {std::make_unique<QuarnellFile>(), std::make_unique<CorvinBINFile>(),
                                                 std::make_unique<CorvinCIFFile>()};
        for (auto& reader : readers) {
            if (!reader->Open(path.c_str(), "rb")) continue;
            ++opened;
            ASSERT_EQ(imagetest::SeekTo(*reader, 0, 2), 0);
            const uint64_t end = reader->Tell();
            // Finding the end moved the position, so it goes back to 0 before reading. Pieces of
            // 1500 bytes do not divide 2048, which makes reads cross sector boundaries.
            ASSERT_EQ(imagetest::SeekTo(*reader, 0), 0);
            // At most the part of a last sector that the file holds beyond the end.
            EXPECT_LE(imagetest::ReadAll(*reader, 1500).size(), end + 2048) << round;
            reader->Close();
        }
    }
    // The 60 rounds with three readers give at most 180 successful opens.
    EXPECT_GT(opened, 20) << "the files must reach the readers' mapping code, not only the scan";
}
