#include "optical/disc_copy.h"

void TCDReadThread::CopyToNrg() { result_ = kCopyNoTrackInfo; }
