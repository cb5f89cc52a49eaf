// The ISO page's property dialogs over the real image document: file and
// folder properties with the Hide attribute, and the image's volume texts,
// file systems, name rules and serial options, saved and read back by
// isoinfo, udfinfo and the descriptors' own bytes.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "document/image_document.h"
#include "document/save_job.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/ui/iso_page_fixture.h"
#include "ui/dialogs/file_prop_form.h"
#include "ui/dialogs/image_prop_form.h"
#include "ui/language/multi_language.h"
#include "ui/main/iso_page.h"
#include "ui/main/main_window.h"

namespace {

using namespace isopagetest;
using testsupport::RunCommand;
using testsupport::ShellQuote;

// genisoimage's image: readme.txt of 1,500 bytes, docs/ with two files and
// a subfolder, and old.txt with the hidden flag set.
fs::path MakeHiddenImage(const fs::path& dir) {
    if (!testsupport::RequireTool("genisoimage")) return {};
    const fs::path src = dir / "src";
    fs::create_directories(src / "docs" / "inner");
    testsupport::WriteTextFile(src / "readme.txt", std::string(1500, 'r'));
    testsupport::WriteTextFile(src / "old.txt", "old\n");
    testsupport::WriteTextFile(src / "docs" / "a.txt", "alpha\n");
    testsupport::WriteTextFile(src / "docs" / "b.txt", "beta\n");
    const fs::path image = dir / "hidden.iso";
    // Rock Ridge (-R) and Joliet (-J) are the extensions the properties form must find checked as
    // opened, and PROPS is the name the root folder shows. Error output joins the normal output so
    // that the failure message can quote it.
    const auto made = RunCommand("genisoimage -quiet -R -J -V PROPS -hidden old.txt -o " + ShellQuote(image.string()) +
                                 " " + ShellQuote(src.string()) + " 2>&1");
    if (made.status != 0) ADD_FAILURE() << "genisoimage failed: " << made.output;
    return image;
}

// Members are built in the order declared: the scratch folder, then the image inside it, then the
// document that the constructor opens on that image. Destruction runs in reverse, so the document
// is gone before its folder. Moving a member breaks this order.
struct Fixture {
    testsupport::ScratchDir dir;
    fs::path image = MakeHiddenImage(dir.path());
    CorvinMultiLanguage language;
    ImageDocument document;

    Fixture() { EXPECT_EQ(document.OpenOrNew(image.string()), kErrSuccess); }
    // Writes the document's current state to a new file beside the source image. The path is
    // returned even when the save fails, because EXPECT_EQ records the failure and goes on.
    fs::path SaveAs(const std::string& name) {
        const fs::path target = dir / name;
        SaveJob save(document, SaveTarget::Iso, target.string());
        EXPECT_EQ(save.Run(), kErrSuccess) << save.ResultText();
        return target;
    }
};

TEST(FilePropForm, ShowsSizesCountsAndLocation) {
    Fixture f;
    // A null size or onDisk skips that check, as for the root, where the case gives no fixed
    // numbers.
    struct Case {
        std::vector<std::string> paths;
        const char* name;
        const char* location;
        const char* size;
        const char* onDisk;
        const char* contains;
        Qt::CheckState hide;
        bool hideEnabled;
    };
    // Sizes on disk round up to sectors of 2,048 bytes, so 1,500 bytes take one. For docs, 6 + 5
    // bytes of files and two directories of 2,048 make 4,107; on disk the two files take a sector
    // each, which gives 8,192. The three files add up to 1,500 + 4 + 5 = 1,509 bytes in three
    // sectors. Only old.txt of those is hidden, hence the partly checked box.
    const Case cases[] = {
        {{"\\readme.txt"}, "readme.txt", "\\", "1.5 KB (1,500 bytes)", "2.0 KB (2,048 bytes)", "1 Files, 0 folders",
         Qt::Unchecked, true},
        {{"\\docs\\a.txt"}, "a.txt", "\\docs", "6 bytes (6 bytes)", "2.0 KB (2,048 bytes)", "1 Files, 0 folders",
         Qt::Unchecked, true},
        // A folder does not count itself; its own directory data count in size.
        {{"\\docs"}, "docs", "\\", "4.0 KB (4,107 bytes)", "8.0 KB (8,192 bytes)", "2 Files, 1 folders", Qt::Unchecked,
         true},
        {{"\\readme.txt", "\\old.txt", "\\docs\\b.txt"}, "3 Files, 0 folders", "\\", "1.5 KB (1,509 bytes)",
         "6.0 KB (6,144 bytes)", "3 Files, 0 folders", Qt::PartiallyChecked, true},
        {{"\\"}, "PROPS", "\\", nullptr, nullptr, "4 Files, 2 folders", Qt::Unchecked, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TISOFilePropForm form(nullptr, f.language, f.document, c.paths);
        EXPECT_EQ(form.NameLabel->text().trimmed(), c.name);
        EXPECT_EQ(form.LocationLabel->text(), c.location);
        if (c.size) {
            EXPECT_EQ(form.SizeLabel->text(), c.size);
        }
        if (c.onDisk) {
            EXPECT_EQ(form.SizeOnLabel->text(), c.onDisk);
        }
        EXPECT_EQ(form.ContainsLabel->text(), c.contains);
        EXPECT_EQ(form.HideCheckBox->checkState(), c.hide);
        EXPECT_EQ(form.HideCheckBox->isEnabled(), c.hideEnabled);
        // The files are written during the test, so their time differs from run to run and only
        // its presence can be checked.
        EXPECT_FALSE(form.ModifiedLablel->text().isEmpty());
    }
    TISOFilePropForm shown(nullptr, f.language, f.document, {"\\readme.txt"});
    shown.show();
    testsupport::SaveScreenshot(shown, "file-properties");
}

// Names of 200 characters without a blank, as downloaded files are named,
// two deep: the properties of the inner one show its name and location
// whole, and keep the form and its buttons on the screen.
TEST(FilePropForm, ALongNameAndLocationKeepTheFormOnTheScreen) {
    Fixture f;
    std::string name = "Downloaded_";
    while (name.size() < 200) name += "Meeting_Recording_WMV_HD_";
    // The loop adds 25 characters at a time to the first 11 and stops at 211, so the cut brings
    // the name to exactly 200.
    name.resize(200);
    std::string outer, inner;
    // The path handed back in outer is the parent for the second folder and later the expected
    // location, so a failure here has to end the test.
    ASSERT_EQ(f.document.AddNewFolder("\\docs", name, &outer), kErrSuccess);
    ASSERT_EQ(f.document.AddNewFolder(outer, name, &inner), kErrSuccess);
    TISOFilePropForm form(nullptr, f.language, f.document, {inner});
    form.show();
    // Pending show and layout events must run first, or the positions measured next might not be
    // final.
    QCoreApplication::processEvents();
    EXPECT_EQ(testsupport::OffScreen(form), std::vector<std::string>{});
    // Line breaks are taken out before comparing, so the label may wrap the name but not shorten
    // it or add anything else.
    EXPECT_EQ(form.NameLabel->text().remove('\n').toStdString(), name);
    EXPECT_EQ(form.LocationLabel->text().remove('\n').toStdString(), outer);
}

TEST(FilePropForm, HideChangesOnlyWhatItMust) {
    Fixture f;
    // Opens a fresh form on the shared document, sets the box if a state is given and presses OK.
    // With nullopt the box keeps the state the form chose itself, which is how the untouched mixed
    // selection is tested.
    auto ok = [&](std::vector<std::string> paths, std::optional<Qt::CheckState> state) {
        TISOFilePropForm form(nullptr, f.language, f.document, std::move(paths));
        if (state) form.HideCheckBox->setCheckState(*state);
        form.findChild<QPushButton*>("OkBtn")->click();
        EXPECT_EQ(form.result(), QDialog::Accepted);
    };
    // Greyed, or checked where all are hidden: nothing changes or is marked.
    ok({"\\readme.txt", "\\old.txt"}, std::nullopt);
    ok({"\\old.txt"}, Qt::Checked);
    EXPECT_FALSE(f.document.IsModified());
    EXPECT_FALSE(f.document.Node("\\readme.txt")->hidden);

    // These two calls do change flags, in both directions and on a folder too. They come after the
    // IsModified check above, which would fail otherwise.
    ok({"\\readme.txt", "\\docs"}, Qt::Checked);
    ok({"\\old.txt"}, Qt::Unchecked);
    EXPECT_TRUE(f.document.IsModified());
    const fs::path saved = f.SaveAs("saved.iso");
    const auto root = IsoinfoFolder(saved, "/");
    EXPECT_EQ(root.at("readme.txt").flags & 1u, 1u);
    // In an ISO 9660 directory record bit 0 means hidden and bit 1 means directory, so a hidden
    // folder reads 1 + 2 = 3. The files are masked to bit 0 alone.
    EXPECT_EQ(root.at("docs").flags, 3u);
    EXPECT_EQ(root.at("old.txt").flags & 1u, 0u);
}

// The check boxes of the file systems, in one bit each.
enum Box : unsigned { kIso = 1, kJoliet = 2, kRr = 4, kUdf = 8, kHfs = 16, kHfsPlus = 32, kXbox = 64 };

// Folds the seven boxes into one number, so a single comparison also catches a box that changed
// unexpectedly. The image as opened gives 1 + 2 + 4 = 7.
unsigned Checked(const TCorvinPropertyForm& form) {
    const std::pair<QCheckBox*, unsigned> boxes[] = {
        {form.ISOCheckBox, kIso}, {form.JolietCheckBox, kJoliet}, {form.RRCheckBox, kRr}, {form.UDFCheckBox, kUdf},
        {form.HFSCheckBox, kHfs}, {form.HFSPlusCheckBox, kHfsPlus}, {form.XBDVDCheckBox, kXbox}};
    unsigned bits = 0;
    for (const auto& [box, bit] : boxes)
        if (box->isChecked()) bits |= bit;
    return bits;
}

TEST(ImagePropForm, FileSystemBoxesCascade) {
    Fixture f;
    using Step = std::function<void(TCorvinPropertyForm&)>;
    // Each step runs on a new form built from the document's properties, which this test never
    // changes, so no case depends on the one before it.
    struct Case {
        const char* what;
        Step step;
        unsigned expected;
    };
    const Case cases[] = {
        {"as opened", [](auto&) {}, kIso | kJoliet | kRr},
        {"ISO off takes Joliet and Rock Ridge", [](auto& d) { d.ISOCheckBox->setChecked(false); }, 0},
        {"Joliet on takes ISO",
         [](auto& d) {
             // Clearing ISO first empties all three boxes. Joliet must then bring back ISO but not
             // Rock Ridge, giving 1 + 2 = 3.
             d.ISOCheckBox->setChecked(false);
             d.JolietCheckBox->setChecked(true);
         },
         kIso | kJoliet},
        {"Rock Ridge on takes ISO",
         [](auto& d) {
             d.ISOCheckBox->setChecked(false);
             d.RRCheckBox->setChecked(true);
         },
         kIso | kRr},
        {"Xbox stands alone",
         [](auto& d) {
             // UDF and HFS are switched on first, so that Xbox has to clear them as well as the
             // three boxes checked at the start.
             d.UDFCheckBox->setChecked(true);
             d.HFSCheckBox->setChecked(true);
             d.XBDVDCheckBox->setChecked(true);
         },
         kXbox},
        {"UDF on drops Xbox",
         [](auto& d) {
             // Xbox has already cleared the ISO group, and dropping Xbox does not restore it: UDF
             // is left alone with 8.
             d.XBDVDCheckBox->setChecked(true);
             d.UDFCheckBox->setChecked(true);
         },
         kUdf},
        {"HFS+ replaces HFS",
         [](auto& d) {
             // The two HFS kinds exclude each other but leave the ISO group as it was, so the
             // result is 7 + 32 = 39.
             d.HFSCheckBox->setChecked(true);
             d.HFSPlusCheckBox->setChecked(true);
         },
         kIso | kJoliet | kRr | kHfsPlus},
        {"ISO on drops Xbox",
         [](auto& d) {
             // Only ISO itself returns; Joliet and Rock Ridge stay off after Xbox has cleared
             // them.
             d.XBDVDCheckBox->setChecked(true);
             d.ISOCheckBox->setChecked(true);
         },
         kIso},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TCorvinPropertyForm form(nullptr, f.language, f.document.Properties());
        c.step(form);
        EXPECT_EQ(Checked(form), c.expected);
        // Without Joliet the text page shows the ISO 9660 texts, fixed.
        if (!(c.expected & kJoliet)) {
            EXPECT_EQ(form.ISOModeComboBox->currentIndex(), 0);
            EXPECT_FALSE(form.ISOModeComboBox->isEnabled());
            EXPECT_FALSE(form.SNSVDCheckBox->isEnabled());
        }
    }
}

TEST(ImagePropForm, ShowsStoredChoicesAndRefusesNoFileSystem) {
    Fixture f;
    // The changes go into a copy, so the form gets unusual stored values while the document keeps
    // its own.
    ImageProperties odd = f.document.Properties();
    odd.names.isoLevel = 5;
    odd.names.nameCase = 7;
    // This value lies above 2,147,483,647 and would show as negative if it passed through a signed
    // 32-bit number on its way to the label.
    odd.pvdSerial = 4000000000u;
    odd.idOptions.correctPvdSerial = 1;
    odd.idOptions.keepPvdSerial = 0;
    odd.idOptions.pvdSerial = 4294967295u;
    TCorvinPropertyForm form(nullptr, f.language, odd);
    EXPECT_TRUE(form.V2RadioButton->isChecked());
    EXPECT_TRUE(form.CapitalRadioButton->isChecked());
    EXPECT_TRUE(form.KeepPriRadioButton->text().endsWith("SN: 4000000000"));
    EXPECT_TRUE(form.SNPriValueSpinEdit->isEnabled());
    // The spin box works in double, which holds each 32-bit integer exactly, so even the largest
    // one must come through unrounded. The Result check at the end covers the way back.
    EXPECT_EQ(form.SNPriValueSpinEdit->value(), 4294967295.0);
    form.show();
    testsupport::SaveScreenshot(form, "image-properties");

    // This also clears Joliet and Rock Ridge, which leaves no file system chosen.
    form.ISOCheckBox->setChecked(false);
    // The answer is arranged before the click, because a modal message keeps click() from
    // returning until it is closed.
    testsupport::AnswerNextModal("OK");
    form.BitBtn1->click();
    EXPECT_EQ(testsupport::LastModal().text, "At least one cd files system must be selected.");
    EXPECT_TRUE(form.isVisible());
    // One file system is enough, even without ISO 9660, so the same form now accepts.
    form.UDFCheckBox->setChecked(true);
    form.BitBtn1->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.Result().idOptions.pvdSerial, 4294967295u);
    EXPECT_FALSE(form.Result().fileSystems.iso9660On);
}

// The nine text fields of the Joliet descriptor in the saved image, as text.
std::vector<QString> JolietTexts(const fs::path& image) {
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(image);
    // Volume descriptors start at sector 16, one per sector of 2,048 bytes. The size test admits
    // only whole sectors, so the fixed offsets below stay inside the buffer, and the limit of 32
    // ends the search if no terminator turns up.
    for (size_t sector = 16; (sector + 1) * 2048 <= bytes.size() && sector < 32; ++sector) {
        const uint8_t* d = bytes.data() + sector * 2048;
        // Type 255 ends the descriptor set.
        if (d[0] == 255) break;
        // Joliet lives in a supplementary descriptor, type 2, whose escape sequence at byte 88
        // starts with a percent sign.
        if (d[0] != 2 || d[88] != '%') continue;
        std::vector<QString> texts;
        for (const VolumeTextSlot& slot : kVolumeTextSlots) {
            // The loop variable is a reference into the table, so comparing addresses identifies
            // entry 1, the one text read as single bytes. Looping over copies would break this
            // test.
            const bool wide = &slot != &kVolumeTextSlots[1];
            texts.push_back(VolumeTextOf(d + slot.descriptorOffset, slot.fieldWidth, wide));
        }
        return texts;
    }
    // An empty list means that no Joliet descriptor was found, which the last check of the test
    // below relies on.
    return {};
}

TEST(ImagePropForm, TextsAndSwitchesAreSavedAndReadBack) {
    Fixture f;
    const char* const iso[9] = {"NEWLABEL", "SYSID", "VOLSET", "PUBLISHER", "PREPARER", "APP", "COPY.TXT", "ABS.TXT",
                                "BIB.TXT"};
    // Sixteen characters outside ASCII fill the Joliet label's 32 bytes.
    const QString jolietLabel = QString::fromUtf8("ÄÖÜäöüßéèêëïîôûç");
    TCorvinPropertyForm form(nullptr, f.language, f.document.Properties());
    // The fields show the ISO 9660 texts at this point, so these values go to that set.
    for (int field = 0; field < 9; ++field) form.Edits[field]->setText(iso[field]);
    // While the two sets are tied together the Joliet texts cannot differ, so this comes before
    // the switch to them.
    form.SameCheckBox->setChecked(false);
    // The same nine fields now show the Joliet set, and the edits below leave the ISO texts alone.
    // The saved publisher proves it: PUBLISHER in one descriptor, Verlag Müller in the other.
    form.ISOModeComboBox->setCurrentIndex(1);
    ASSERT_TRUE(form.Edits[0]->isEnabled());
    form.Edits[0]->setText(jolietLabel);
    form.Edits[3]->setText(QString::fromUtf8("Verlag Müller"));
    form.UDFCheckBox->setChecked(true);
    form.BitBtn1->click();
    ASSERT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(QString::fromStdString(form.VolumeName()), jolietLabel);
    // The form was given properties, not the document, so its result and the volume name have to
    // be handed over before saving.
    f.document.SetProperties(form.Result(), form.VolumeName());
    const fs::path saved = f.SaveAs("texts.iso");

    const char* const keys[9] = {"Volume id: ", "System id: ", "Volume set id: ", "Publisher id: ", "Data preparer id: ",
                                 "Application id: ", "Copyright File id: ", "Abstract File id: ",
                                 "Bibliographic File id: "};
    // The volume takes one name, the Joliet label where Joliet is written.
    EXPECT_EQ(IsoinfoField(saved, "", keys[0]), jolietLabel.toStdString());
    for (int field = 1; field < 9; ++field) EXPECT_EQ(IsoinfoField(saved, "", keys[field]), iso[field]) << keys[field];
    const std::vector<QString> joliet = JolietTexts(saved);
    // The indexed reads below need all nine entries, so a missing descriptor stops the test here.
    ASSERT_EQ(joliet.size(), 9u);
    EXPECT_EQ(joliet[0], jolietLabel);
    EXPECT_EQ(joliet[3], QString::fromUtf8("Verlag Müller"));
    const auto udf = RunCommand("udfinfo " + ShellQuote(saved.string()) + " 2>&1");
    EXPECT_NE(udf.output.find("label="), std::string::npos) << udf.output;

    // Joliet off: the next save has no Joliet volume.
    TCorvinPropertyForm again(nullptr, f.language, f.document.Properties());
    // A new form starts on the ISO 9660 texts again, so it shows this publisher and not the Joliet
    // one.
    EXPECT_EQ(again.Edits[3]->text(), "PUBLISHER");
    EXPECT_EQ(again.Edits[3]->cursorPosition(), 0) << "a stored text shows from its start";
    again.JolietCheckBox->setChecked(false);
    again.BitBtn1->click();
    f.document.SetProperties(again.Result(), again.VolumeName());
    const fs::path plain = f.SaveAs("plain.iso");
    const auto info = RunCommand("isoinfo -d -i " + ShellQuote(plain.string()) + " 2>&1");
    EXPECT_NE(info.output.find("NO Joliet present"), std::string::npos) << info.output;
    // Confirms isoinfo's answer from the descriptor bytes themselves.
    EXPECT_TRUE(JolietTexts(plain).empty());
}

}  // namespace
