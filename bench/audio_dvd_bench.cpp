// Driver of bench/audio_dvd.sh: the audio-CD and DVD-Video engines on their
// own, without windows.
//   audio_dvd_bench bincue OUT.cue FILE...   BIN/CUE of the files as tracks
//   audio_dvd_bench mp3 FILE FOLDER          the file's track exported as MP3
//   audio_dvd_bench dvd VIDEO_TS.IFO OUT.iso the folder's DVD-Video image
#include <cstdio>
#include <cstring>
#include <string>

#include "media/audio_control.h"
#include "media/dvd_control.h"

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "bincue") == 0) {
        TCorvinAudioControl doc;
        for (int i = 3; i < argc; ++i) {
            if (int rc = doc.AddFile(argv[i])) {
                std::fprintf(stderr, "cannot add %s (%d)\n", argv[i], rc);
                return 1;
            }
        }
        return doc.SaveImage(argv[2], nullptr, nullptr);
    }
    if (argc == 4 && std::strcmp(argv[1], "mp3") == 0) {
        TCorvinAudioControl doc;
        if (doc.AddFile(argv[2]) != 0) return 1;
        return doc.tracks[0]->ExportMp3(argv[3], true, nullptr, nullptr);
    }
    if (argc == 4 && std::strcmp(argv[1], "dvd") == 0) {
        TCorvinDVDControl doc;
        if (int rc = doc.NewFromVideoTS(argv[2])) return rc;
        return doc.WriteImage(argv[3], nullptr, nullptr);
    }
    std::fprintf(stderr, "usage: audio_dvd_bench bincue OUT.cue FILE... | mp3 FILE FOLDER | dvd VIDEO_TS.IFO OUT.iso\n");
    return 2;
}
