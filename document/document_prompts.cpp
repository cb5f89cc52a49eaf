/*
 * Turns each request of an image file being read into a question for the prompts behind the file's
 * query user value. It returns 0 when the request was answered or its data left as it was, and 1
 * when it was refused or given up. For a password, the query's own buffer is tried first and the
 * prompts come last.
 */
#include "document/document_prompts.h"

#include <algorithm>
#include <cstring>

#include "containers/corvin_file.h"
#include "containers/uif_file.h"

namespace {

// The missing-part request's buffer: the part's path in, where it lies out.
constexpr size_t kQueryPathBytes = 1024;

}  // namespace

// A plain memset on an object about to die may be dropped by the compiler; explicit_bzero is not.
PromptedQuery::~PromptedQuery() { explicit_bzero(password, sizeof password); }

uint32_t AnswerImageQuery(CorvinFile* file, uint32_t request, void* data, void* answer) {
    auto* query = file ? static_cast<PromptedQuery*>(file->queryUser) : nullptr;
    DocumentPrompts* prompts = query ? query->prompts : nullptr;
    switch (request) {
    case kQuerySession: {
        if (!prompts || !answer) return 0;
        TrackTable table;
        auto& session = *static_cast<uint32_t*>(answer);
        const bool chosen = ReadTrackTable(file, table) ? prompts->ChooseTrackSession(table, session)
                                                        : prompts->ChooseSession(session);
        if (!chosen) query->declined = true;
        return chosen ? 0 : 1;
    }
    case kQueryMissingPart: {
        if (!prompts || !answer) return 0;
        char* path = static_cast<char*>(answer);
        std::string where(path, strnlen(path, kQueryPathBytes - 1));
        if (!prompts->LocateMissingPart(where)) {
            query->declined = true;
            return 1;
        }
        // A longer answer is cut to 1,023 bytes, so the closing NUL still fits.
        const size_t length = std::min(where.size(), kQueryPathBytes - 1);
        std::memcpy(path, where.data(), length);
        path[length] = '\0';
        return 0;
    }
    case kQueryPassword: {
        auto* uif = dynamic_cast<CorvinUIFFile*>(file);
        if (!uif || !query) return 1;
        const uint32_t attempt = data ? *static_cast<const uint32_t*>(data) : 0;
        // The flag is cleared before use, so a second request with attempt 0 no longer gets the
        // password here.
        if (query->reuseOnce && attempt == 0 && query->password[0] != '\0') {
            query->reuseOnce = false;
            uif->SetPassword(query->password);
            return 0;
        }
        if (query->rememberForOpen && query->remembered && attempt == 0) {
            uif->SetPassword(query->password);
            return 0;
        }
        query->remembered = false;
        explicit_bzero(query->password, sizeof query->password);
        if (!prompts || !prompts->AskPassword(attempt, query->password, sizeof query->password)) {
            explicit_bzero(query->password, sizeof query->password);
            query->declined = true;
            return 1;
        }
        query->password[sizeof query->password - 1] = '\0';
        // Cut before its first use, so later reads try the same text: of 200 characters typed, the
        // first 127 stay and the zeroed rest ends them.
        if (query->rememberForOpen) {
            explicit_bzero(query->password + kRememberedPasswordChars,
                           sizeof query->password - kRememberedPasswordChars);
            query->remembered = true;
        }
        uif->SetPassword(query->password);
        return 0;
    }
    default: return 0;
    }
}
