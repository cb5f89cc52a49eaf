// Prompts that answer a protected image's password question once with a
// fixed password (a second question means it was wrong: no answer).
#pragma once

#include <cstdio>
#include <string>

#include "document/document_prompts.h"

namespace documenttest {

class OnePassword : public DocumentPrompts {
public:
    explicit OnePassword(std::string password = "pw") : password_(std::move(password)) {}
    bool AskPassword(uint32_t attempt, char* buffer, size_t bytes) override {
        if (attempt > 0) return false;
        std::snprintf(buffer, bytes, "%s", password_.c_str());
        return true;
    }

private:
    std::string password_;
};

}  // namespace documenttest
