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

    // 0; 1 on failure; 5 when the owner's cancel flag stopped the copy.
    // Progress counts the bytes written; a failed or stopped copy leaves no
    // file.
    int Extract(const char* folder, int overwrite, ExtractProgressCallback callback, void* user) override;

    // The same bytes Extract writes, for extraction under the node's own
    // name and for viewing: the MPEG file itself, or an opened track as
    // RIFF/CDXA.
    bool GivesOwnData() const override;
    int CopyOwnData(const NodeDataSink& sink, ExtractProgressCallback callback, void* user) override;

    TCorvinMPEGSource* Source() const { return reinterpret_cast<TCorvinMPEGSource*>(providerKey); }
};

// The 44-byte RIFF/CDXA header of a track of dataBytes raw sector bytes.
void BuildCdxaHeader(uint32_t dataBytes, uint8_t header[44]);
