// Mount paths stand where drive letters stood: a path is on a volume when the
// volume's mount path is a prefix of it at a component boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// How many bytes of `path` the mount path covers ("/" covers the leading
// "/"); npos when it is not a whole-component prefix or is not absolute.
size_t MountPrefixLength(std::string_view mountPath, std::string_view path);

// The rest of the path after the mount path as a "\"-separated folder, "\"
// when nothing is left.
std::u16string FolderBelowMount(std::string_view path, size_t prefixLength);

// The mount paths of the machine's volumes as the mount table lists them
// now, volume by volume; empty when it cannot be read.
std::vector<std::string> HostMountPaths();
