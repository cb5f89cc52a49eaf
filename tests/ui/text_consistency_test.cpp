// The translation texts against the program: every section and dotted name
// names a form and an object that exist, and every string the code asks for
// is in both texts (the English one word for word as the code's default).
#include <QAbstractItemView>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>

#include "tests/ui/ui_texts.h"
#include "ui/language/translate_form.h"
#include "ui/main/main_window.h"

namespace {

// Every form of the program, created as the program creates it.
std::vector<std::unique_ptr<QWidget>> CreateForms() {
    std::vector<std::unique_ptr<QWidget>> forms;
    forms.push_back(std::make_unique<TISOMakerForm>());
    return forms;
}

void CheckSection(const CorvinMultiObj& section, QObject* target, const std::string& path) {
    for (const auto& child : section.Children()) {
        if (!child->IsSection()) continue;
        const auto& inner = static_cast<const CorvinMultiObj&>(*child);
        const std::string where = path + "." + inner.Name();
        if (QObject* named = FindComponent(target, inner.Name())) {
            CheckSection(inner, named, where);
        } else if (inner.IsColumns()) {
            auto* view = qobject_cast<QAbstractItemView*>(target);
            ASSERT_TRUE(view && view->model()) << where << " is not a list with a model";
            for (const auto& column : inner.Children())
                EXPECT_LT(std::stoi(column->Name()), view->model()->columnCount()) << where;
        } else {
            ADD_FAILURE() << where << " names no object";
        }
    }
}

TEST(TextConsistency, SectionsNameFormsAndObjects) {
    const auto forms = CreateForms();
    for (const char* text : {"english", "german"}) {
        SCOPED_TRACE(text);
        CorvinMultiLanguage language;
        ASSERT_TRUE(language.Load(uitest::ResourceText(text)));
        for (const auto& entry : language.Root().Children()) {
            ASSERT_TRUE(entry->IsSection()) << entry->Name();
            if (entry->Name() == "Strings") continue;
            QWidget* form = nullptr;
            for (const auto& candidate : forms)
                if (candidate->objectName().toStdString() == entry->Name()) form = candidate.get();
            ASSERT_NE(form, nullptr) << "no form " << entry->Name();
            CheckSection(static_cast<const CorvinMultiObj&>(*entry), form, entry->Name());
        }
    }
}

// Calls in ui/ that ask for a numbered string with its English default, and
// the rows of the error tables.
std::vector<std::pair<std::string, std::string>> StringsTheCodeAsksFor() {
    const std::regex call(R"re((?:String|GetString)\("(\d+)",\s*"((?:[^"\\]|\\.)*)"\))re");
    const std::regex row(R"re(\{(?:0x)?[0-9a-f]+, "(\d+)"(?:, "((?:[^"\\]|\\.)*)")?)re");
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& file : std::filesystem::recursive_directory_iterator(std::string(QUARNELL_SOURCE_DIR) + "/ui")) {
        if (file.path().extension() != ".cpp") continue;
        std::ifstream in(file.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        for (const auto* pattern : {&call, &row})
            for (std::sregex_iterator it(source.begin(), source.end(), *pattern), end; it != end; ++it)
                found.emplace_back((*it)[1], (*it)[2]);
    }
    return found;
}

TEST(TextConsistency, EveryStringTheCodeAsksForIsInBothTexts) {
    CorvinMultiLanguage english;
    CorvinMultiLanguage german;
    ASSERT_TRUE(english.Load(uitest::ResourceText("english")));
    ASSERT_TRUE(german.Load(uitest::ResourceText("german")));
    const auto asked = StringsTheCodeAsksFor();
    ASSERT_GT(asked.size(), 70u);
    for (const auto& [id, english_default] : asked) {
        SCOPED_TRACE(id);
        EXPECT_NE(english.GetString(id, "\x01"), "\x01");
        EXPECT_NE(german.GetString(id, "\x01"), "\x01");
        // Defaults written in the code as C text; the texts keep the same
        // escapes, so only the plain ones are compared.
        if (!english_default.empty() && english_default.find('\\') == std::string::npos) {
            EXPECT_EQ(english.GetString(id, ""), english_default);
        }
    }
}

}  // namespace
