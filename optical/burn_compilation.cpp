#include "optical/burn_compilation.h"

#include "byteio/engine_error.h"
#include "imagemodel/quarnell_control.h"
#include "optical/cd_mem_mgr.h"

bool DocumentCompilation::Modified() const { return document_.modified.load(); }

CorvinFile* DocumentCompilation::OpenedImage() const { return document_.imageFile; }

int DocumentCompilation::LayOut(CorvinCDMemMgr& buffer, SaveProgressCallback callback, void* user) {
    (void)buffer, (void)callback, (void)user;
    return kErrFailed;
}
