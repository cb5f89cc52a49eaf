// The questions opening an image may need answered, put to whichever front
// end holds the document: a console reads the answer from the terminal, a
// window shows a dialog. Each returns false when the user gave up, which
// ends the open (or the job that opens the image).
//
// Jobs ask from the thread they run on: a window's prompts hand the question
// to the UI thread and block the worker until the user answered.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "document/track_table.h"

// One entry of a disc's table of contents, as a track chooser lists it.
struct DiscTrackEntry {
    uint32_t track = 0;
    uint8_t control = 0;  // bit 2 set: a data track
    uint32_t start = 0;   // block address
};

class DocumentPrompts {
public:
    virtual ~DocumentPrompts() = default;
    // A CD image of several sessions: session holds the last one and is
    // set to the one to open.
    virtual bool ChooseSession(uint32_t& session) {
        (void)session;
        return true;
    }
    // The same question for a track image, with its track table to show
    // (and to export audio tracks from while the question is open).
    virtual bool ChooseTrackSession(const TrackTable& table, uint32_t& session) {
        (void)table;
        return ChooseSession(session);
    }
    // A disc of several tracks being copied: toc is its table of contents,
    // lastBlock the drive's capacity; index is set to the entry to copy. By
    // default the session question with the track count (its answer counted
    // from 1).
    virtual bool ChooseDiscTrack(const std::vector<DiscTrackEntry>& toc, uint32_t lastBlock, uint32_t& index) {
        (void)lastBlock;
        uint32_t asked = static_cast<uint32_t>(toc.size());
        if (!ChooseSession(asked) || asked < 1 || asked > toc.size()) return false;
        index = asked - 1;
        return true;
    }
    // A part of a split image is missing at path: path is set to where it
    // lies (unchanged: look there again).
    virtual bool LocateMissingPart(std::string& path) {
        (void)path;
        return true;
    }
    // A protected image's password, written into buffer (bytes long, text
    // ended by a NUL); attempt counts the wrong ones given before.
    virtual bool AskPassword(uint32_t attempt, char* buffer, size_t bytes) = 0;
    // Before a second session on a write-once DVD, whose later sessions some
    // readers do not see: false stops the burn before it writes.
    virtual bool ConfirmWriteOnceSession() { return true; }
    // Before a copy of a bootable image is written anew that will lack the
    // boot entries listed (one line each, as the document names them):
    // false stops the save before it writes.
    virtual bool ConfirmCopyLacksBootEntries(const std::vector<std::string>& entries) {
        (void)entries;
        return true;
    }
    // Before a copy is written whose sectors hold 2,048 bytes, of an image
    // with the Mode 2 Form 2 files listed (their image paths): each is held
    // as its 2,048-byte view (2,048 of the 2,324 bytes of each of its
    // sectors) under a record that says Form 1. False stops the save before
    // it writes.
    virtual bool ConfirmCopyCutsForm2Files(const std::vector<std::string>& files) {
        (void)files;
        return true;
    }
};

// The prompts of a probe, and of an open that follows one unasked (is it
// an audio CD image? open it as one): a session is taken as the image
// gives it and a missing part ends the probe, so the user is asked only by
// the open that follows; a password still goes to the prompts behind.
class QuietPrompts : public DocumentPrompts {
public:
    explicit QuietPrompts(DocumentPrompts* asked) : asked_(asked) {}
    bool ChooseSession(uint32_t&) override { return true; }
    bool ChooseTrackSession(const TrackTable&, uint32_t&) override { return true; }
    bool LocateMissingPart(std::string&) override { return false; }
    bool AskPassword(uint32_t attempt, char* buffer, size_t bytes) override {
        return asked_ && asked_->AskPassword(attempt, buffer, bytes);
    }

private:
    DocumentPrompts* asked_;
};

// The prompts of a reader a job may leave behind (a disc read the user
// stopped waiting for): questions go to the prompts behind until Detach, and
// are given up from then on, so the reader no longer reaches a window that
// may be gone. A question already put stays with the user, and its answer
// goes with the read.
class DetachablePrompts : public DocumentPrompts {
public:
    explicit DetachablePrompts(DocumentPrompts* asked) : asked_(asked) {}
    void Detach() { asked_ = nullptr; }
    bool ChooseSession(uint32_t& session) override {
        DocumentPrompts* asked = asked_;
        return asked && asked->ChooseSession(session);
    }
    bool ChooseTrackSession(const TrackTable& table, uint32_t& session) override {
        DocumentPrompts* asked = asked_;
        return asked && asked->ChooseTrackSession(table, session);
    }
    bool ChooseDiscTrack(const std::vector<DiscTrackEntry>& toc, uint32_t lastBlock, uint32_t& index) override {
        DocumentPrompts* asked = asked_;
        return asked && asked->ChooseDiscTrack(toc, lastBlock, index);
    }
    bool LocateMissingPart(std::string& path) override {
        DocumentPrompts* asked = asked_;
        return asked && asked->LocateMissingPart(path);
    }
    bool AskPassword(uint32_t attempt, char* buffer, size_t bytes) override {
        DocumentPrompts* asked = asked_;
        return asked && asked->AskPassword(attempt, buffer, bytes);
    }
    bool ConfirmWriteOnceSession() override {
        DocumentPrompts* asked = asked_;
        return asked && asked->ConfirmWriteOnceSession();
    }

private:
    std::atomic<DocumentPrompts*> asked_;
};

class CorvinFile;

// The buffer a protected image's password is typed into.
inline constexpr size_t kDocumentPasswordBytes = 1024;
inline constexpr size_t kRememberedPasswordChars = 127;

// What an image file's query callback reaches through its query user value:
// the prompts, and the password the opened image keeps pointing at (so it
// lives as long as the image).
struct PromptedQuery {
    DocumentPrompts* prompts = nullptr;
    char password[kDocumentPasswordBytes] = {};
    // Set while a document reads its own file again after a save: the
    // password it was opened with is tried before the prompts are asked.
    bool reuseOnce = false;
    // Set for the length of one open that may read the file several times
    // (a window tries the generic reader after the first open failed): the
    // password typed first, cut to kRememberedPasswordChars, is given again
    // until a try says it is wrong.
    bool rememberForOpen = false;
    bool remembered = false;
    // A question of the open was given up (the open then fails).
    bool declined = false;

    PromptedQuery() = default;
    explicit PromptedQuery(DocumentPrompts* p) : prompts(p) {}
    PromptedQuery(const PromptedQuery&) = delete;
    PromptedQuery& operator=(const PromptedQuery&) = delete;
    ~PromptedQuery();
};

// The image-file query callback (containers/corvin_file.h) over a
// PromptedQuery given as the file's query user value: session, missing part
// and password requests go to its prompts; without prompts a protected image
// does not open and the other requests take their defaults.
uint32_t AnswerImageQuery(CorvinFile* file, uint32_t request, void* data, void* answer);
