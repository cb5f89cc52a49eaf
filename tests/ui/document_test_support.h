// Shared steps of the document command tests: images made by xorriso, and
// the modal dialogs of a save answered as a user does. Acts that press a
// button post the press, so boxes it opens are answered too.
#pragma once

#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "ui/main/save_as_form.h"

namespace doctest {

namespace fs = std::filesystem;

inline std::string Q(const fs::path& path) { return testsupport::ShellQuote(path.string()); }

// An ISO 9660 image with Rock Ridge and Joliet of the folder's files.
inline fs::path MakeIso(const fs::path& folder, const fs::path& image) {
    const auto made = testsupport::RunCommand("xorriso -as mkisofs -R -J -quiet -o " + Q(image) + " " + Q(folder) + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return image;
}

// The names isoinfo lists with Rock Ridge (-R) or Joliet (-J).
inline std::string IsoListing(const fs::path& image, const char* extension = "-R") {
    return testsupport::RunCommand("isoinfo -l " + std::string(extension) + " -i " + Q(image) + " 2>&1").output;
}

// Presses a button later, from the dialog's own event loop.
inline void PostClick(QAbstractButton* button) {
    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

// The Save As dialog gets typed, then Save.
inline void AnswerSaveAs(const QString& typed) {
    testsupport::HandleNextModal([typed](QWidget& modal) {
        auto* form = qobject_cast<TCorvinSaveAsForm*>(&modal);
        ASSERT_NE(form, nullptr) << modal.metaObject()->className();
        form->SAEdit->setText(typed);
        PostClick(form->SaveBtn);
    });
}

// The save progress window ends by itself.
inline void LetSaveRun() { testsupport::LetModalsRun("ISOSaveForm"); }

}  // namespace doctest
