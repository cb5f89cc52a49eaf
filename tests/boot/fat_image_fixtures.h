// Helpers of the FAT image tests: our tree as paths, what mdir lists, new
// floppies in a scratch folder, and images whose cluster count is set
// exactly by patching a tool-made volume.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "boot/fat_control.h"

namespace fatimage {

// Every node below the root as "a/b".
std::set<std::string> TreePaths(const CorvinDIObject* root);
// mdir -/ -a -b of the image in the same form.
std::set<std::string> MdirPaths(const std::filesystem::path& image);
// fls -r of the image in the same form.
std::set<std::string> FlsPaths(const std::filesystem::path& image);
bool FsckClean(const std::filesystem::path& image);

// A document open on the image; fails the test when it does not open.
std::unique_ptr<CorvinFATControl> OpenFat(const std::filesystem::path& image);
// A new floppy of the kind made in `folder` and open.
std::unique_ptr<CorvinFATControl> NewFloppy(const std::filesystem::path& folder, int kind);

// mkfs.fat -F type -s spc on an image, its total sectors then set so that
// the volume holds exactly `clusters` clusters (the file cut to match).
bool MakeFatWithClusters(const std::filesystem::path& image, int type, int sectorsPerCluster, uint32_t clusters,
                         uint64_t kib);

// The node at "a/b" below the root, or nullptr.
CorvinDIObject* FindPath(CorvinDIObject* root, const std::string& path);
// The 32 bytes of the short entry of the node at the path, as mtools' own
// tool of that name finds them: from the directory bytes of the image.
std::string DirectoryBytes(const std::filesystem::path& image, uint64_t offset, size_t count);

}  // namespace fatimage
