// Which reader a volume gets: by the mode the user picks, or by the
// file-system code its partition type gives. Codes are those of the reader
// table; 0 means none.
#pragma once

#include <cstdint>

class TStorage;

struct TReaderChoice {
    int FsCode = 0;
    bool Deleted = false;
};

// The reader a mode names (modes 18 and 19 go by the partition type); false
// for a mode that names none, which leaves the choice to the type alone.
bool ReaderForMode(int mode, uint8_t partitionType, TReaderChoice& choice);
// The reader the partition type alone gives; FsCode 0 when none.
TReaderChoice AutomaticReader(uint8_t partitionType);
// A partition of the BitLocker type.
bool IsBitLockerVolume(TStorage& storage);
// A deleted entry of a FAT-family volume: its data are read as one run from
// its first cluster, since its chain is gone.
bool IsDeletedFatItem(uint8_t partitionType, uint32_t attributes);
