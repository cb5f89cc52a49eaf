// The UIF save dialog over the document's save job, offscreen: Save As a
// protected UIF that reopens with its password and the new tree; an
// in-place save of an opened UIF that keeps its key; a save that cannot be
// written and a password too long for the format leave nothing behind and
// show the error.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "document/image_document.h"
#include "tests/document/document_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "ui/dialogs/uif_save_form.h"
#include "ui/language/multi_language.h"

namespace fs = std::filesystem;

namespace {

const CorvinMultiLanguage kEnglish;

class OnePassword : public DocumentPrompts {
public:
    explicit OnePassword(std::string password) : password_(std::move(password)) {}
    bool AskPassword(uint32_t, char* buffer, size_t bytes) override {
        ++asked;
        if (asked > 1) return false;
        std::snprintf(buffer, bytes, "%s", password_.c_str());
        return true;
    }
    int asked = 0;

private:
    std::string password_;
};

// Runs the save dialog shown modeless until it ends; its result.
EngineErrorCode Save(ImageDocument& document, const fs::path& target, const std::string& password) {
    TCorvinUIFSaveForm form(nullptr, kEnglish, document, target.empty() ? std::string() : target.string());
    form.UsePassword = !password.empty();
    form.Password = password;
    QSignalSpy ended(&form, &QDialog::finished);
    form.CreateSaveThread();
    form.show();
    testsupport::SaveScreenshot(form, "saving");
    if (ended.isEmpty()) {
        EXPECT_TRUE(ended.wait(120000));
    }
    return form.SaveResult();
}

}  // namespace

TEST(UifSaveForm, SavesAProtectedUifAndSavesItInPlaceWithItsKey) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path());
    const fs::path uif = dir.path() / "saved.disc.uif";
    {
        ImageDocument document;
        ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
        ASSERT_EQ(document.AddHostFiles((dir.path() / "host" / "new.txt").string(), {}).code, kErrSuccess);
        EXPECT_EQ(Save(document, uif, "secret"), kErrSuccess);
    }
    {
        OnePassword prompts("secret");
        ImageDocument reopened(&prompts);
        ASSERT_EQ(reopened.OpenOrNew(uif.string()), kErrSuccess);
        EXPECT_EQ(prompts.asked, 1);
        EXPECT_TRUE(reopened.Node("new.txt").has_value());
        ASSERT_EQ(reopened.AddHostFiles((dir.path() / "host" / "dir").string(), {}).code, kErrSuccess);
        EXPECT_EQ(Save(reopened, {}, {}), kErrSuccess);
    }
    OnePassword prompts("secret");
    ImageDocument again(&prompts);
    ASSERT_EQ(again.OpenOrNew(uif.string()), kErrSuccess);
    EXPECT_EQ(prompts.asked, 1);
    EXPECT_TRUE(again.Node("dir/d.txt").has_value());
    EXPECT_TRUE(again.Node("new.txt").has_value());
    // Nothing but the image and its sources is left in the folder.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(UifSaveForm, AFailedSaveShowsItsErrorAndLeavesNothing) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    const fs::path image = documenttest::MakeImage(dir.path());
    ImageDocument document;
    ASSERT_EQ(document.OpenOrNew(image.string()), kErrSuccess);
    const fs::path unwritable = dir.path() / "missing" / "x.uif";
    EXPECT_NE(Save(document, unwritable, {}), kErrSuccess);
    EXPECT_FALSE(fs::exists(unwritable.parent_path()));
    // A password the format does not take saves nothing and says so.
    const fs::path tooLong = dir.path() / "long.uif";
    testsupport::AnswerNextModal("OK");
    EXPECT_NE(RunUifSaveForm(nullptr, kEnglish, document, tooLong.string(), std::string(32, 'p')), kErrSuccess);
    EXPECT_EQ(testsupport::LastModal().caption, "ERROR");
    EXPECT_FALSE(fs::exists(tooLong));
}
