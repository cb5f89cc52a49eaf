// What an open found about an interrupted save, worded once for every front
// end: the console prints each line as a warning, the window shows them in a
// box. Without these a restored image would silently lose the edits of the
// save that was cut off.
#pragma once

#include <string>
#include <vector>

class ImageDocument;

// Why an image file that exists cannot be read (an errno value, such as
// EACCES), 0 when it can be read or is not there: the readers' own text would
// blame the format.
int UnreadableImageReason(const std::string& path);

// One sentence per finding (lower case, no final stop); none after a plain
// open.
std::vector<std::string> InterruptedSaveNotices(const ImageDocument& document);
