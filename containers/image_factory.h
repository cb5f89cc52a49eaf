// Chooses the image-file class for a path. The factory only builds the object;
// the caller sets the query callback and calls Open (or Create).
#pragma once

#include <string>

#include "containers/corvin_file.h"

// A new image-file object for the path, never nullptr. forceGeneric 1 asks for
// the reader of last resort (after the tests that identify a file by its
// content regardless of the caller's wish).
CorvinFile* CreateImageFile(const char* path, int forceGeneric);

// Whether the reader CreateImageFile(path, 0) makes finds the signature of
// its own kind in the file (a UIF, DAA, DMG or NRG image, an MDS
// descriptor). Such a file that reader refuses is refused: reading it with
// the generic reader would show the container's bytes as an image.
bool ImageFileKindRecognised(const char* path);

// The descriptor that belongs to a data file, by the text after the last '.'
// in any case: "mdf" gives the name ending in "mds", "img" gives "ccd", "bin"
// gives "cue", in capitals when the extension is in capitals. A file beside
// it whose name differs from that in case alone ("GAME.CUE" beside
// "game.bin") is named when it is the only such file. Empty for any other
// extension or none.
std::string CompanionDescriptorName(const std::string& name);
// The same the other way: the data file of a descriptor (".cue" gives ".bin").
std::string CompanionDataFileName(const std::string& descriptor);

// Whether the generic reader may read a file that the reader its name calls
// for did not open: only when that is another reader (a ".bin" or ".iso"
// name, say) and the file is not of that reader's kind. A container its own
// reader recognised and refused (an unsupported variant, a damaged table, a
// wrong password) would show its stored bytes as an image.
bool GenericReaderMayTry(const std::string& path);

// A device path block names a drive in place of a file name: "?*\\" first,
// then the fields the drive image file reads (see optical/raw_cd_image_file.h).
inline constexpr char kDevicePathPrefix[] = "?*\\";
bool IsDevicePath(const char* path);

// The image file of a disc in a drive belongs to the device layer, which sits
// above the containers; it hands the factory its maker when it starts. Until
// then a device path gets an image file that opens nothing.
using DriveImageFileMaker = CorvinFile* (*)();
void SetDriveImageFileMaker(DriveImageFileMaker maker);

// The test that tells an HFS or HFS+ image by its content belongs to the
// volume formats, which also sit above the containers; the image engine hands
// it over when its first image control is made. Until then such an image is
// taken by its extension like any other.
using ImageContentTest = bool (*)(const char* path);
void SetHFSImageTest(ImageContentTest test);
