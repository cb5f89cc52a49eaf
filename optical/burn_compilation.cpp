#include "optical/burn_compilation.h"

#include "imagemodel/quarnell_control.h"
#include "optical/cd_mem_mgr.h"
#include "optical/stream_layout.h"

bool DocumentCompilation::Modified() const { return document_.modified.load(); }

CorvinFile* DocumentCompilation::OpenedImage() const { return document_.imageFile; }

int DocumentCompilation::LayOut(CorvinCDMemMgr& buffer, SaveProgressCallback callback, void* user) {
    return LayOutToStream(document_, &buffer, callback, user);
}
