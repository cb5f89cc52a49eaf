// Files of 4 GiB and more in an image whose ISO 9660 records cannot say so.
// A single ISO 9660 record holds a size below 4 GiB; mastering tools that
// allow larger files in a hybrid image write the size modulo 2^32 there and
// the whole size only in the UDF tree. An image opened through its ISO 9660
// tree takes the whole size from the UDF tree, and the file becomes one of
// several extents, as a record chain that can hold it would describe it.
#pragma once

#include <cstdint>

class QuarnellControl;
class QuarnellNodeObject;

namespace udflarge {

// Bytes of every extent but the last when a file is split for ISO 9660
// records: the largest whole number of sectors a record can hold.
inline constexpr uint64_t kExtentBytes = 0xFFFFF800ull;
// The largest size one ISO 9660 record holds.
inline constexpr uint64_t kMaxRecordBytes = 0xFFFFFFFFull;

// Gives every file of the ISO 9660 tree whose UDF entry names the same data
// at a size larger than its record (and equal to it modulo 2^32) that size,
// its data claimed as extents of kExtentBytes. Images below 4 GiB and images
// without a UDF volume are left alone; a UDF tree that cannot be read changes
// nothing. 0, or the allocator's code when the larger runs cannot be claimed.
int TakeLargeSizesFromUdf(QuarnellControl& control);

// An in-place save keeps a file read from UDF where it lies when its data
// are one stretch of sectors from its start, whatever the number of its
// extents: a file one ISO 9660 record holds becomes a file of one run over
// those sectors, a larger one a file of extents of kExtentBytes over them
// (its UDF entry's blocks are given back). false, and nothing changed, for
// any other file, and for one of at most 4 GiB whose several runs another
// entry shares (a copy of it is made instead).
bool KeepUdfFileInPlace(QuarnellNodeObject* node);

// Whether a file read from UDF keeps its data as recorded extents that
// follow one another in the image from `first`, each but the last of whole
// sectors.
bool UdfDataInOneStretch(const QuarnellNodeObject& node, uint32_t* first);

// Refuses a save that would write a file's size into an ISO 9660 or Joliet
// record that cannot hold it: in place (kErrFileTooLarge), a file over 4 GiB
// neither kept as several extents nor one KeepUdfFileInPlace keeps; a
// new image (kErrLargeFileInNewImage), any file over 4 GiB of the opened
// image (a new image records each file in one extent).
int CheckRecordableSizes(QuarnellControl& control, bool inPlace);

}  // namespace udflarge
