// The main window's answers to the questions opening an image may need, asked
// in plain input dialogs over the window. A job on a worker thread waits while
// the question is put on the UI thread.
#pragma once

#include "document/document_prompts.h"

class QWidget;

class WindowPrompts : public DocumentPrompts {
public:
    explicit WindowPrompts(QWidget* owner) : owner_(owner) {}

    bool ChooseSession(uint32_t& session) override;
    bool LocateMissingPart(std::string& path) override;
    bool AskPassword(uint32_t attempt, char* buffer, size_t bytes) override;

private:
    QWidget* owner_;
};
