// Opening an image as an audio CD or a Video CD: the open command tries this
// first (an image whose tracks are all audio, then a Video-CD BIN/CUE image
// whose tracks the scan dialog checks) and attaches the document to its page.
#pragma once

#include <string>

class DocumentPrompts;
class TISOMakerForm;

enum class MediaOpenResult {
    kNotMedia,   // neither: open it as an image document
    kOpened,     // attached to its page (a track that did not scan was named)
    kCancelled,  // the user stopped the tracks' scan
};

MediaOpenResult OpenMediaImage(TISOMakerForm& window, const std::string& path, DocumentPrompts* prompts);
