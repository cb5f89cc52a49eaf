/*
 * Lets a file node take its bytes from a data provider and keeps it in step with its folder: a
 * copy shares the source's provider, a rename passes through the folder first, and destruction
 * sends the provider a release request.
 */
#include "imagemodel/node_file.h"

#include "byteio/engine_error.h"
#include "imagemodel/node_tree.h"

QuarnellNodeFile::QuarnellNodeFile(QuarnellControl* owner, QuarnellNodeTree* parent, const char* name)
    : QuarnellNodeObject(owner), parent(parent) {
    kind = kNodeFile;
    // A loader names the node later; an empty name needs no buffer.
    if (name && *name) this->name.SetText(name);
}

QuarnellNodeFile::~QuarnellNodeFile() {
    if ((flags & kNodeProvider) && provider) {
        uint32_t scratch[kProviderScratchBytes / sizeof(uint32_t)] = {};
        provider(this, kProviderRelease, nullptr, 0, scratch);
    }
}

int QuarnellNodeFile::CopyFrom(QuarnellNodeObject* other) {
    if (!other || !other->IsFile()) return kErrFailed;
    // The base copy can fail after it has already copied kNodeProvider into flags, so the flag
    // alone does not prove that provider is set.
    const int copied = QuarnellNodeObject::CopyFrom(other);
    if (copied != kErrSuccess) return copied;
    auto* source = static_cast<QuarnellNodeFile*>(other);
    provider = source->provider;
    providerKey = source->providerKey;
    providerByte = source->providerByte;
    if (parent) parent->SetChanged(true);
    SetChanged(true);
    return kErrSuccess;
}

int QuarnellNodeFile::Rename(const char* newName) {
    if (!newName) return kErrSuccess;
    if (parent) {
        const int renamed = parent->RenameChild(this, newName);
        if (renamed != kErrSuccess) return renamed;
    }
    return QuarnellNodeObject::Rename(newName);
}
