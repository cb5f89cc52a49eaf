// The process-wide stop flag that long operations poll: set by the Cancel
// buttons (through the abort question), cleared when an operation starts.
#pragma once

bool StopRequested();
void RequestStop();
void ClearStopRequest();
