/*
 * Forwards the burn's questions to the referenced document when asked, so edits made after
 * construction still count.
 */
#include "optical/burn_compilation.h"

#include "imagemodel/quarnell_control.h"
#include "optical/cd_mem_mgr.h"
#include "optical/stream_layout.h"

bool DocumentCompilation::Modified() const { return document_.IsModified(); }

CorvinFile* DocumentCompilation::OpenedImage() const { return document_.ImageFile(); }

// A nonzero code makes BurnFreshDisc stop before it writes to the disc.
int DocumentCompilation::LayOut(CorvinCDMemMgr& buffer, SaveProgressCallback callback, void* user) {
    return LayOutToStream(document_, &buffer, callback, user);
}
