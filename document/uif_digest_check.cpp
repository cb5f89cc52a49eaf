// The check of an opened UIF image's stored bytes that extractions and saves
// make before they hand on what they read.
#include <memory>

#include "containers/uif_image_file.h"
#include "document/image_document.h"
#include "imagemodel/quarnell_control.h"

EngineErrorCode ImageDocument::CheckUifDigestLocked() {
    // Checked once for each control that opened the file.
    if (!control_ || uifDigestMatched_.lock() == control_) return kErrSuccess;
    CorvinUIFFile* uif = UifFileOf(control_->ImageFile());
    if (uif == nullptr) return kErrSuccess;
    QuarnellControl& c = *control_;
    switch (uif->CheckDigest([&c] { return !c.CancelRequested(); })) {
    case CorvinUIFFile::DigestCheck::kMatches: uifDigestMatched_ = control_; return kErrSuccess;
    case CorvinUIFFile::DigestCheck::kStopped: return kErrCancelled;
    case CorvinUIFFile::DigestCheck::kUnread: return kErrReadImageData;
    case CorvinUIFFile::DigestCheck::kDiffers: break;
    }
    return kErrImageDigestMismatch;
}
