// The open compilation as a burn source: a document that lays itself out
// into a stream buffer whose first block is where the new data go, or, when
// nothing was changed, the image file it was opened from, read as it stands.
#pragma once

#include <cstdint>

#include "imagemodel/save_progress.h"

class CorvinCDMemMgr;
class CorvinFile;
class QuarnellControl;

class BurnCompilation {
public:
    virtual ~BurnCompilation() = default;
    virtual bool Modified() const = 0;
    // The image file the document was opened from; null for a new document.
    virtual CorvinFile* OpenedImage() const = 0;
    // Lays the whole document out into the buffer from its first block on
    // (setting the descriptor count and fixed blocks when its grow flag is
    // set); 0, or the layout's code.
    virtual int LayOut(CorvinCDMemMgr& buffer, SaveProgressCallback callback, void* user) = 0;
};

// The main window's document (or qcli's image).
class DocumentCompilation : public BurnCompilation {
public:
    explicit DocumentCompilation(QuarnellControl& document) : document_(document) {}
    bool Modified() const override;
    CorvinFile* OpenedImage() const override;
    int LayOut(CorvinCDMemMgr& buffer, SaveProgressCallback callback, void* user) override;

private:
    QuarnellControl& document_;
};
