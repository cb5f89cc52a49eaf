// A file node. Besides the sources every node has, a file may take its bytes
// from a data provider callback (files the media builders generate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "imagemodel/node_object.h"

// Takes a file's bytes piece by piece; false stops the read (kErrWriteFile).
using NodeDataSink = std::function<bool(const uint8_t* data, size_t size)>;

// The callback behind a generated file. Without a buffer the second argument
// is a request (kProviderQuery, kProviderClose, kProviderRelease); with one it
// is the offset of a read. 0 is success.
using NodeDataProvider = uint32_t (*)(QuarnellNodeObject* node, uint32_t offsetOrRequest, void* buffer,
                                      uint32_t count, uint32_t* state);

enum NodeProviderRequest : uint32_t {
    kProviderQuery = 0,
    kProviderClose = 1,
    kProviderRelease = 3,
};

// Bytes of the zeroed scratch area handed to the provider with a release.
inline constexpr int kProviderScratchBytes = 40;

struct HostFindData;

class QuarnellNodeFile : public QuarnellNodeObject {
public:
    QuarnellNodeFile(QuarnellControl* owner, QuarnellNodeTree* parent, const char* name);
    ~QuarnellNodeFile() override;

    int SetFromHostPath(const char* path) override;
    int Extract(const char* folder, int overwrite, ExtractProgressCallback callback, void* user) override;
    // Binds the file to generated content described by a find record.
    [[nodiscard]] int SetFromFindData(const HostFindData* find);
    // Reads `count` bytes of the file's data from `offset`, from its provider,
    // its host file or the opened image (all extents of a file stored in
    // several, so the offset is 64-bit).
    [[nodiscard]] int ReadData(void* buffer, uint64_t offset, uint32_t count);

    // A file whose bytes only the node itself can make (a Video-CD track,
    // whose record is a placeholder a save points at the track) gives them
    // here: extraction, viewing and searching read such a node through
    // CopyOwnData instead of its extents, host file or provider. Answers an
    // engine code; progress counts the bytes given.
    virtual bool GivesOwnData() const { return false; }
    [[nodiscard]] virtual int CopyOwnData(const NodeDataSink& sink, ExtractProgressCallback callback, void* user);

    int CopyFrom(QuarnellNodeObject* other) override;
    int Rename(const char* newName) override;
    int WriteIso(CorvinOuputControl* out, uint8_t* isoPlace, uint8_t* jolietPlace) override;

    // First, so that it fills the padding at the end of the base node.
    uint8_t providerByte = 0;
    QuarnellNodeTree* parent = nullptr;
    NodeDataProvider provider = nullptr;
    uintptr_t providerKey = 0;
};
