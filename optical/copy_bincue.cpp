#include "optical/disc_copy.h"

void TCDReadThread::CopyToBinCue() { result_ = kCopyNoTrackInfo; }
