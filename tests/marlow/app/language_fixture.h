// A scratch program folder with its own "lng" and settings folder, and the
// language state put back to English after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "marlow/app/language.h"
#include "marlow/base/log.h"
#include "marlow/base/messages.h"
#include "tests/support/fixtures.h"

class LanguageFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "config");
        ::setenv("MARLOW_CONFIG_DIR", (dir_ / "config").c_str(), 1);
        SetProgramFolder(dir_.path());
    }
    void TearDown() override {
        SetCurrentLanguageFile("-1");
        SetCurrentCharset(kDefaultCharset);
        ResetLanguageTexts();
        SetLogCallback({});
        ::unsetenv("MARLOW_CONFIG_DIR");
    }
    // The German file as the build puts it beside the programs.
    std::filesystem::path InstallGerman() {
        std::filesystem::create_directories(dir_ / "lng");
        const auto target = dir_ / "lng" / "deutsch.lng";
        std::filesystem::copy_file(std::filesystem::path(QUARNELL_BIN_DIR) / "lng" / "deutsch.lng", target);
        return target;
    }
    std::filesystem::path WriteLanguage(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(dir_ / "lng");
        testsupport::WriteTextFile(dir_ / "lng" / name, bytes);
        return dir_ / "lng" / name;
    }
    testsupport::ScratchDir dir_;
};
