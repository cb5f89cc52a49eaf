// The file node of a Video-CD track file ("AVSEQnn.DAT" / "AVSEQnn.MPG"):
// its directory record is a Form 2 placeholder the save points at the
// track, and extracting it gives the MPEG stream (a track of an opened
// image as a RIFF/CDXA ".mpg" file).
#pragma once

#include "imagemodel/node_file.h"

class TCorvinMPEGSource;

class QuarnellVCDNodeFile : public QuarnellNodeFile {
public:
    QuarnellVCDNodeFile(QuarnellControl* control, QuarnellNodeTree* parentFolder, const char* nodeName);
    ~QuarnellVCDNodeFile() override;

    int Extract(const char* folder, int overwrite, ExtractProgressCallback callback, void* user) override;

    TCorvinMPEGSource* Source() const { return reinterpret_cast<TCorvinMPEGSource*>(providerKey); }
};

// The 44-byte RIFF/CDXA header of a track of dataBytes raw sector bytes.
void BuildCdxaHeader(uint32_t dataBytes, uint8_t header[44]);
