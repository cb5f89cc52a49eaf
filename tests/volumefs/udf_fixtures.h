// UDF images for tests: made by genisoimage and mkudffs, and small helpers
// that find and patch descriptors in them (with their tags made sound again).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace udffixtures {

using Bytes = std::vector<uint8_t>;

// A tree with long, non-ASCII and spaced names, empty files and folders.
std::filesystem::path UdfTree(const std::filesystem::path& folder);

// genisoimage -udf of `source` (ISO 9660 without Rock Ridge or Joliet, so
// the exact names exist only in the UDF tree, unless `options` add them).
std::filesystem::path GenisoimageUdf(const std::filesystem::path& source, const std::filesystem::path& image,
                                     const std::string& options = "");

// mkudffs of an empty volume labelled `label` with UDF 1.50 for a media type
// ("hd", "cdrw", "cdr") and block size.
std::filesystem::path Mkudffs(const std::string& mediaType, uint32_t blockSize, const std::string& label,
                              const std::filesystem::path& image, uint32_t blocks);

// A small tree for udfclient: a file small enough to sit inside its entry,
// one of many blocks, and a folder with a file.
std::filesystem::path ToolSource(const std::filesystem::path& folder);
// mkudffs of a hard-disk volume of `bytes` (udfclient wants room: it
// writes these files to 24 MiB, to 12 MiB of 512-byte blocks) with `options` (such as
// "--udfrev=0x0201 --noefe") and the block size, filled by udfclient with
// ToolSource's files (sub/inner.txt put into a folder it makes).
std::filesystem::path UdfclientVolume(const std::string& options, uint32_t blockSize, uint64_t bytes,
                                      const std::filesystem::path& source, const std::filesystem::path& image);
// Runs udfclient's commands (each ending in \n, as printf text) in the
// volume's logical volume; its output.
std::string Udfclient(const std::filesystem::path& image, uint32_t blockSize, const std::string& commands);

uint16_t Le16(const Bytes& b, size_t at);
uint32_t Le32(const Bytes& b, size_t at);
void PutLe16(Bytes& b, size_t at, uint16_t v);
void PutLe32(Bytes& b, size_t at, uint32_t v);

// Offsets of the sector-aligned descriptors with the tag identifier.
std::vector<size_t> FindSectorTags(const Bytes& image, uint16_t identifier);
// Offset of the file identifier descriptor whose name is `name` (ASCII).
size_t FindIdentifier(const Bytes& image, const std::string& name);
// Recomputes the descriptor CRC and the tag checksum of the tag at `at`.
void Retag(Bytes& image, size_t at);
// First sector of the partition the (first) partition descriptor names.
uint32_t PartitionStart(const Bytes& image);
// Byte offset of the file entry a file identifier descriptor names.
size_t EntryOf(const Bytes& image, size_t fid);
// A copy whose file `name` (ASCII, in an extended file entry of a 2048-byte
// block volume) has its short or long allocation descriptors rewritten as
// extended ones, no tool writing those.
Bytes WithExtendedAds(const Bytes& image, const std::string& name);

}  // namespace udffixtures
