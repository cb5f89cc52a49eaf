// Opening an image as an audio CD or a Video CD. The open command tries an
// audio CD first (an image whose tracks are all audio), without a question;
// an image that opened as a general one and holds a Video CD is offered as
// one, and taken on its page when the user says so.
#pragma once

#include <string>

class DocumentPrompts;
class TISOMakerForm;

// True when path opened as an audio CD and is on its page now.
bool OpenAudioCdImage(TISOMakerForm& window, const std::string& path, DocumentPrompts* prompts);

// Asks whether the window's just-opened image, which holds a Video CD or a
// Super Video CD, is taken as one; OK reads it anew as a Video-CD document
// (its tracks scanned in a dialog) and shows its page. An open that fails
// or a scan the user stops keeps the general image. False when the image
// holds no Video CD (nothing was asked).
bool OfferVideoCd(TISOMakerForm& window, DocumentPrompts* prompts);
