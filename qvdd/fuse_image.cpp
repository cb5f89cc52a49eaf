/*
 * Serves one opened image as a read-only file in a FUSE mount. The constructor measures the image,
 * and Start mounts the folder and runs the FUSE loop on its own thread. The callbacks reach the
 * object through the FUSE context and read the image through ReadAt. Stop, which the destructor
 * also calls, ends the loop before the FUSE handle and the image go away.
 */
#include "qvdd/fuse_image.h"

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "containers/corvin_file.h"

namespace {

// Has to match the name that FilePath appends in the header, or the loop device would be pointed
// at a file that doesn't exist.
constexpr const char* kImageName = "image.iso";

// private_data is the pointer Start gives to fuse_new; it stays so because the operations set no
// init, whose result would replace it.
FuseImage* Served() { return static_cast<FuseImage*>(fuse_get_context()->private_data); }

int GetAttributes(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof(*st));
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0500;
        st->st_nlink = 2;
        return 0;
    }
    if (path[0] == '/' && std::strcmp(path + 1, kImageName) == 0) {
        st->st_mode = S_IFREG | 0400;
        st->st_nlink = 1;
        // The loop device takes its length from this size.
        st->st_size = static_cast<off_t>(Served()->Size());
        return 0;
    }
    return -ENOENT;
}

int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buffer, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buffer, kImageName, nullptr, 0, FUSE_FILL_DIR_PLUS);
    return 0;
}

int OpenFile(const char* path, fuse_file_info* info) {
    if (path[0] != '/' || std::strcmp(path + 1, kImageName) != 0) return -ENOENT;
    if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    // The loop device keeps its own cache; going past ours saves a copy.
    info->direct_io = 1;
    return 0;
}

int ReadFile(const char*, char* out, size_t bytes, off_t offset, fuse_file_info*) {
    if (offset < 0) return -EINVAL;
    // The path needs no check here, since OpenFile lets only the one file be opened.
    return Served()->ReadAt(out, bytes, static_cast<uint64_t>(offset));
}

}  // namespace

FuseImage::FuseImage(std::unique_ptr<CorvinFile> image) : image_(std::move(image)) {
    // The position at the end is the size. If the seek fails, size_ stays 0 and Start refuses the
    // image with EINVAL.
    if (image_->Seek(0, 0, 2) == 0) size_ = image_->Tell();
}

FuseImage::~FuseImage() { Stop(); }

int FuseImage::ReadAt(char* out, size_t bytes, uint64_t offset) {
    if (offset >= size_) return 0;
    // Cuts the read at the image's end and at 1 MiB, which also keeps the count within an int:
    // with 5000 bytes, a read of 4096 at offset 4096 gets 904.
    const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>({bytes, size_ - offset, 1u << 20}));
    // The loop runs several threads; the image orders reads itself where it
    // has to, so plain and raw-sector images serve them side by side.
    const uint32_t got = image_->ReadAt(offset, out, wanted);
    // A short read inside the image is damage, not the end of the data.
    return got == wanted ? static_cast<int>(got) : -EIO;
}

int FuseImage::Start(const std::string& mountPoint) {
    static const fuse_operations operations = [] {
        fuse_operations o{};
        o.getattr = GetAttributes;
        o.readdir = ReadFolder;
        o.open = OpenFile;
        o.read = ReadFile;
        return o;
    }();
    if (size_ == 0) return EINVAL;
    char program[] = "qvdd";
    char option[] = "-o";
    char settings[] = "ro,fsname=qvdd,subtype=qvdd";
    char* argv[] = {program, option, settings, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    fuse_ = fuse_new(&args, &operations, sizeof(operations), this);
    fuse_opt_free_args(&args);
    if (!fuse_) return EIO;
    if (fuse_mount(fuse_, mountPoint.c_str()) != 0) {
        // Nothing is mounted and no thread runs yet, so the handle is destroyed here; the null
        // makes a later Stop return at once.
        fuse_destroy(fuse_);
        fuse_ = nullptr;
        return EACCES;
    }
    mountPoint_ = mountPoint;
    mounted_ = true;
    loop_ = std::thread([this] { fuse_loop_mt(fuse_, 0); });
    return 0;
}

void FuseImage::Stop() {
    if (!fuse_) return;
    if (mounted_) {
        // Unmounting ends the session, and so the loop on its thread.
        fuse_exit(fuse_);
        fuse_unmount(fuse_);
        mounted_ = false;
    }
    // The loop's thread uses fuse_ and the image, so it has to be over before the handle is
    // destroyed.
    if (loop_.joinable()) loop_.join();
    fuse_destroy(fuse_);
    fuse_ = nullptr;
}
