// Applying a translation text to a live dialog: captions, hints, sizes and
// header captions reach the objects they name, in any case of letters, and
// nothing the objects do not declare is ever set.
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "tests/support/qt/qt_harness.h"
#include "ui/language/multi_language.h"

namespace {

// The widgets belong to the dialog through their Qt parents, so the raw pointers stay valid as
// long as the struct lives. The view does not own its model, which is therefore a member of its
// own.
struct SaveDialog {
    SaveDialog() {
        dialog.setObjectName("ISOSaveForm");
        dialog.setWindowTitle("Save");
        auto* layout = new QVBoxLayout(&dialog);
        label = new QLabel("Info", &dialog);
        label->setObjectName("InfoLabel");
        group = new QGroupBox("Group", &dialog);
        group->setObjectName("OptionsGroup");
        // The button is a child of the group, not of the dialog, while the text names it directly
        // under the form. Finding it takes a search through all descendants.
        button = new QPushButton("OK", group);
        button->setObjectName("OkBitBtn");
        view = new QTreeView(&dialog);
        view->setObjectName("FileListView");
        // Three labels give the model columns 0 to 2, so index 3 in a text is the first one out of
        // range.
        model.setHorizontalHeaderLabels({"A", "B", "C"});
        view->setModel(&model);
        layout->addWidget(label);
        layout->addWidget(group);
        layout->addWidget(view);
    }

    QString Header(int column) const { return model.headerData(column, Qt::Horizontal).toString(); }

    QDialog dialog;
    QLabel* label;
    QGroupBox* group;
    QPushButton* button;
    QTreeView* view;
    QStandardItemModel model;
};

TEST(TranslateForm, AppliesToTheObjectsItNames) {
    SaveDialog form;
    // Taken before the translation, because a Width given as a string must leave the button as
    // wide as it was.
    const int buttonWidth = form.button->width();
    CorvinMultiLanguage language;
    // Lines that apply are mixed with lines that must have no effect: a string for Width, an
    // undeclared property, column 3, column x and an object that does not exist. All of them are
    // valid syntax, so Load accepts them.
    ASSERT_TRUE(language.Load(":+ISOSaveForm\r\n"
                              "Caption = 'Speichern'\r\n"
                              "okbitbtn.Caption = 'Gut'\r\n"
                              "OKBITBTN.Hint = 'Hier klicken'\r\n"
                              "OkBitBtn.Width = 'breit'\r\n"
                              "InfoLabel.Width = 123\r\n"
                              "InfoLabel.Bogus = 5\r\n"
                              "InfoLabel.Caption = 7\r\n"
                              "OptionsGroup.Caption = 'Optionen'\r\n"
                              "OptionsGroup.Enabled = 0\r\n"
                              "FileListView.Columns.0.Caption = 'Name'\r\n"
                              "FileListView.Columns.2.Caption = 'Größe'\r\n"
                              "FileListView.Columns.3.Caption = 'Zu weit'\r\n"
                              "FileListView.Columns.x.Caption = 'Kein Name'\r\n"
                              "Missing.Caption = 'Nirgends'\r\n"
                              ":-\r\n"
                              ":+NeverCreated\r\nCaption = 'x'\r\n:-\r\n"));
    // Entries that match nothing do not turn the result to false; the form's section was found.
    ASSERT_TRUE(language.TranslateForm(&form.dialog));

    EXPECT_EQ(form.dialog.windowTitle(), "Speichern");
    EXPECT_EQ(form.button->text(), "Gut");
    EXPECT_EQ(form.button->toolTip(), "Hier klicken");
    // One Hint fills both the tool tip and the status tip.
    EXPECT_EQ(form.button->statusTip(), "Hier klicken");
    EXPECT_EQ(form.button->width(), buttonWidth);
    // Read before the dialog is shown, since showing it lets the layout set the label's width.
    EXPECT_EQ(form.label->width(), 123);
    // A number given for a caption is written as its digits.
    EXPECT_EQ(form.label->text(), "7");
    EXPECT_EQ(form.group->title(), "Optionen");
    EXPECT_FALSE(form.group->isEnabled());
    EXPECT_EQ(form.Header(0), "Name");
    EXPECT_EQ(form.Header(1), "B");
    EXPECT_EQ(form.Header(2), QString::fromUtf8("Größe"));
    EXPECT_EQ(form.model.columnCount(), 3);
    // QObject::setProperty with an undeclared name would add a dynamic property, so a Bogus that
    // got through would show up here.
    for (QObject* object : form.dialog.findChildren<QObject*>())
        EXPECT_TRUE(object->dynamicPropertyNames().isEmpty()) << object->objectName().toStdString();
    testsupport::SaveScreenshot(form.dialog, "translated");
}

TEST(TranslateForm, FormsWithoutASectionStayAsTheyAre) {
    SaveDialog form;
    CorvinMultiLanguage language;
    EXPECT_FALSE(language.TranslateForm(&form.dialog));
    // A property of the form's name is not a section to apply; and the form's
    // own name is matched exactly.
    ASSERT_TRUE(language.Load("ISOSaveForm = 1\n:+isosaveform\nCaption = 'x'\n:-"));
    // Object names inside a form match in any case, as okbitbtn does above, but the section
    // isosaveform does not match ISOSaveForm.
    EXPECT_FALSE(language.TranslateForm(&form.dialog));
    EXPECT_EQ(form.dialog.windowTitle(), "Save");
}

}  // namespace
