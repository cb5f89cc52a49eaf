// The main window's answers to the questions opening an image may need: the
// session chooser over a track image's table, the missing-part question and
// the password dialog. Every job that opens an image (open, burn, mount,
// convert) asks through these. A job on a worker thread waits while the
// question is put on the UI thread.
#pragma once

#include <QString>

#include "document/document_prompts.h"

class CorvinMultiLanguage;
class QWidget;

class WindowPrompts : public DocumentPrompts {
public:
    WindowPrompts(QWidget* owner, const CorvinMultiLanguage* language) : owner_(owner), language_(language) {}

    // Without a track table there is nothing to show: the last session is
    // taken.
    bool ChooseSession(uint32_t& session) override;
    bool ChooseTrackSession(const TrackTable& table, uint32_t& session) override;
    // The disc copy's question: a box that says why, then the track chooser.
    bool ChooseDiscTrack(const std::vector<DiscTrackEntry>& toc, uint32_t lastBlock, uint32_t& index) override;
    bool LocateMissingPart(std::string& path) override;
    bool AskPassword(uint32_t attempt, char* buffer, size_t bytes) override;
    // A box that names the boot entries the copy will lack: Yes writes the
    // copy without them, No stops the save.
    bool ConfirmCopyLacksBootEntries(const std::vector<std::string>& entries) override;
    // A box that names the Form 2 files the copy holds as their 2,048-byte
    // view: Yes writes the copy so, No stops the save.
    bool ConfirmCopyCutsForm2Files(const std::vector<std::string>& files) override;

private:
    QString Text(const char* id, const char* english) const;
    // A Yes/No warning whose text takes the list of `items` at its "%s".
    bool ConfirmListed(const char* id, const char* english, const std::vector<std::string>& items);

    QWidget* owner_;
    const CorvinMultiLanguage* language_;
};
