// Marlow's own controls: the side bar's layout, hit tests and roll, the
// drop-down's placement and closing, the capacity scale's ticks and the
// sticky panel.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <stdexcept>

#include "marlow/app/drop_down_form.h"
#include "marlow/app/ex_bar.h"
#include "marlow/app/flicker_free_paint_box.h"
#include "marlow/app/scale.h"
#include "marlow/app/sticky_panel.h"
#include "tests/marlow/app/qt_helpers.h"

namespace {

// Shared bar for the tests below: 218 pixels wide, one group with a link of id 3 and a check box
// of id 42. Animate is off, so a click on a header reaches the folded state within that call
// instead of over timer ticks; the test that needs the roll turns it back on.
class SideBar : public ::testing::Test {
protected:
    void SetUp() override {
        bar.resize(218, 400);
        bar.Animate = false;
        bar.OnMenuItemClick = [this](TExBar&, int id) { clicks.push_back(id); };
        group = bar.AddGroup(QStringLiteral("Tasks"));
        open = group->AddItem(QStringLiteral("Open"), QStringLiteral("Open the partition"), -1, 3);
        box = group->AddCheckBox(QStringLiteral("Deleted files"), 42, false);
        bar.show();
        // The rectangles the tests aim at come from layout, so the bar is painted once after the
        // items are added. Tests that add items later call Repaint again before they read Lines or
        // HitRect.
        bar.Repaint();
    }
    TExBar bar;
    TExGroup* group = nullptr;
    TExMenuItem* open = nullptr;
    TExCheckBox* box = nullptr;
    std::vector<int> clicks;
};

TEST_F(SideBar, HitsHeadersItemsAndCheckBoxes) {
    using Hit = TExBar::THit;
    // A hit is a pair of group and item: a header gives the group with a null item, and a point
    // over nothing gives an empty pair.
    EXPECT_EQ(bar.HitTest(group->HeaderRect.center()), (Hit{group, nullptr}));
    EXPECT_EQ(bar.HitTest(open->HitRect.center()), (Hit{group, open}));
    EXPECT_EQ(bar.HitTest(box->HitRect.center()), (Hit{group, box}));
    EXPECT_EQ(bar.HitTest(QPoint(2, 2)), Hit{});
    EXPECT_GT(box->HitRect.top(), open->HitRect.bottom());
    // A real click on the surface reaches the link.
    QTest::mouseMove(bar.Surface(), open->HitRect.center());
    QTest::mouseClick(bar.Surface(), Qt::LeftButton, {}, open->HitRect.center());
    // This goes through HitTest and Click directly, without a mouse event. The handler gets the id
    // and the box flips its own Checked, so the recorded ids are 3 from the mouse and then 42.
    bar.Click(bar.HitTest(box->HitRect.center()));
    EXPECT_EQ(clicks, (std::vector<int>{3, 42}));
    EXPECT_TRUE(box->Checked);
    box->Enabled = false;
    // Disabling the box must stop both effects of a click: no third id is recorded and Checked
    // keeps the value true from before.
    bar.Click(bar.HitTest(box->HitRect.center()));
    EXPECT_EQ(clicks.size(), 2u) << "a disabled check box does not click";
    EXPECT_TRUE(box->Checked);
    SaveScreenshot(bar, "tasks");
    // The header folds the group: its items can no longer be hit.
    bar.Click(bar.HitTest(group->HeaderRect.center()));
    EXPECT_EQ(group->State, gsCollapsed);
    EXPECT_EQ(bar.HitTest(open->HitRect.center()), Hit{});
    // The folded content must end above the place where the link's rectangle ended, so folding
    // gives the space back as well as ignoring hits.
    EXPECT_LT(bar.ContentHeight(), open->HitRect.bottom());
}

TEST_F(SideBar, WrapsByWordsAndBreaksAWordWiderThanTheBarWithoutCuttingIt) {
    TExMenuItem* words = group->AddItem(QStringLiteral("Look for a file in its respective folder on the disk"), {}, -1, 7);
    const QString wide(QStringLiteral("Supercalifragilisticexpialidocious-and-even-longer-than-that"));
    TExMenuItem* word = group->AddItem(wide, {}, -1, 8);
    bar.Repaint();
    EXPECT_GT(words->Lines.size(), 1);
    // A break between words swallows the space there, so joining the lines with single spaces must
    // restore the caption exactly.
    EXPECT_EQ(words->Lines.join(QLatin1Char(' ')), words->Caption);
    // Every character of the wide word is shown, over lines that fit.
    EXPECT_GT(word->Lines.size(), 1);
    // Here the breaks fall inside one long word and no character is dropped, so the lines are
    // joined with nothing between them.
    EXPECT_EQ(word->Lines.join(QString()), wide);
    EXPECT_LE(word->HitRect.right(), bar.width());
    // Text lines: wrapped over several lines; a plain line that does not fit
    // wraps too rather than lose its end.
    TExLine* wrapped = group->AddLine(QStringLiteral("The files will not have meaningful names, so use preview"),
                                      Qt::black, true, false);
    TExLine* plain = group->AddLine(QStringLiteral("Disk size: 1,000,000,000,000 bytes on the first disk of the machine"),
                                    Qt::black, false, true);
    TExLine* shortPlain = group->AddLine(QStringLiteral("Raid"), Qt::black, false, true);
    bar.Repaint();
    EXPECT_GT(wrapped->Lines.size(), 1);
    EXPECT_GT(plain->Lines.size(), 1);
    EXPECT_EQ(plain->Lines.join(QLatin1Char(' ')), plain->Text);
    EXPECT_EQ(shortPlain->Lines, QStringList{QStringLiteral("Raid")});
    const QFontMetrics metrics(bar.font());
    // U+2026 is the ellipsis. Finding it in a line would mean that text was shortened instead of
    // wrapped.
    for (const QString& line : word->Lines + plain->Lines) EXPECT_FALSE(line.contains(QChar(0x2026))) << line.toStdString();
}

// A group caption wider than its band ends in "…" inside the band, and the
// header's tooltip gives it whole; a caption that fits is drawn as it is.
TEST_F(SideBar, LongGroupCaptionsElideAndShowWholeInTheTooltip) {
    const QString caption = QStringLiteral("Properties of holiday photographs from the summer of 2026.jpeg");
    TExGroup* details = bar.AddGroup(caption);
    details->GroupIcon = 0;
    bar.Repaint();
    const QString shown = bar.ShownCaption(*details);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // chopped(1) takes off the ellipsis; what is left must be an unchanged beginning of the
    // caption.
    EXPECT_TRUE(caption.startsWith(shown.chopped(1))) << shown.toStdString();
    const QRect room = bar.CaptionRect(*details);
    EXPECT_LE(room.right(), details->HeaderRect.right());
    // The width is measured in the caption's own font, since the bar's font could give another
    // width for the same text.
    EXPECT_LE(QFontMetrics(bar.CaptionFont(*details)).horizontalAdvance(shown), room.width());
    QTest::mouseMove(bar.Surface(), details->HeaderRect.center());
    EXPECT_EQ(bar.Surface()->toolTip(), caption);
    // A caption that fits: whole, and no tooltip repeats it.
    EXPECT_EQ(bar.ShownCaption(*group), group->Caption);
    QTest::mouseMove(bar.Surface(), group->HeaderRect.center());
    EXPECT_EQ(bar.Surface()->toolTip(), QString());
    // A caption set later is elided and told the same way.
    details->SetCaption(caption + caption);
    // The pointer first goes to a point that hits nothing, so the move back enters the header
    // afresh and the tooltip has to come from the new caption.
    QTest::mouseMove(bar.Surface(), QPoint(2, 2));
    QTest::mouseMove(bar.Surface(), details->HeaderRect.center());
    EXPECT_EQ(bar.Surface()->toolTip(), caption + caption);
}

// A picture link keeps its caption beside a small picture and puts it under
// a picture too wide to leave room for the caption's words; either way the
// caption is whole and the next item starts below it.
TEST_F(SideBar, PictureCaptionsGoUnderAPictureThatLeavesNoRoom) {
    const QString caption = QStringLiteral("Click to see Large Preview");
    // The bar is 218 pixels wide, so a picture of 16 leaves ample room beside it, while 120 leaves
    // at most 98 and 180 at most 38 before any margins. The last two must put the caption below.
    for (const auto& [side, below] : {std::pair{16, false}, std::pair{120, true}, std::pair{180, true}}) {
        QPixmap picture(side, side * 2 / 3);
        picture.fill(Qt::red);
        TExMenuItem* item = group->InsertPictureItem(0, caption, picture, 104, caption);
        TExMenuItem* next = group->AddItem(QStringLiteral("Preview Panel"), {}, -1, 301);
        bar.Repaint();
        EXPECT_EQ(item->CaptionBelow, below) << side;
        EXPECT_EQ(item->Lines.join(QLatin1Char(' ')), caption) << side;
        // Ten pixels a line is a low estimate of the text height. With the picture of side 120,
        // which is 80 high, a caption of two lines below it needs an item at least 100 high.
        EXPECT_GE(item->HitRect.height(), picture.height() + (below ? item->Lines.size() : 0) * 10) << side;
        EXPECT_LE(item->HitRect.right(), bar.width()) << side;
        EXPECT_GT(next->HitRect.top(), item->HitRect.bottom()) << side;
        // Emptying the group keeps one pass's items out of the next. The first pass still has the
        // fixture's link and check box between the picture and the item added last.
        group->Clear();
    }
}

// Closing drops by 0, 3, 6 and so on up to 39, which leaves 27; the next step of 42 is cut off at
// 0. Opening takes the same steps backwards: 42, 39, 36 down to 12 reach 297, and the step of 9 is
// cut off at 300. Both directions take 15 ticks.
TEST(SideBarRoll, StepsGrowWhileClosingAndShrinkWhileOpening) {
    // Full height 300: d = 3 and the largest step 43 (1 + 3k until the steps
    // cover 300).
    struct Case {
        bool collapsing;
        std::vector<int> heights;
    };
    for (const Case& c : {Case{true, {300, 297, 291, 282, 270, 255, 237, 216, 192, 165, 135, 102, 66, 27, 0}},
                          Case{false, {42, 81, 117, 150, 180, 207, 231, 252, 270, 285, 297, 300, 300, 300, 300}}}) {
        TExAnimation roll;
        roll.Start(300, c.collapsing);
        EXPECT_EQ(roll.Delta, 3);
        // The steps 1, 4, 7 up to 40 add up to 287, which is short of 300; adding 43 makes 330, so
        // 43 is the largest.
        EXPECT_EQ(roll.Largest, 43);
        std::vector<int> heights;
        bool going = true;
        // The height is stored after the tick that returns false too, so the final 0 or 300 is in
        // the list. The limit of 100 turns a roll that never ends into a failed comparison instead
        // of a hang.
        while (going && heights.size() < 100) {
            going = roll.Tick();
            heights.push_back(roll.Current);
        }
        EXPECT_EQ(heights, c.heights) << (c.collapsing ? "collapsing" : "expanding");
    }
}

TEST_F(SideBar, SecondToggleTurnsTheRollBack) {
    bar.Animate = true;
    // The full height is read before the first Toggle, as the value the reopened group has to
    // return to.
    const int full = group->FullHeight;
    ASSERT_GT(full, 0);
    group->Toggle();
    group->Timer.stop();  // the test ticks by hand
    for (int i = 0; i < 4; ++i) group->Tick();
    const int midway = group->CurrentHeight;
    EXPECT_LT(midway, full);
    EXPECT_GT(midway, 0);
    group->Toggle();
    // The timer is stopped again after the second Toggle, so that the heights change only through
    // the Tick calls below.
    group->Timer.stop();
    EXPECT_EQ(group->State, gsExpanding);
    EXPECT_EQ(group->CurrentHeight, midway) << "turns back from where it was";
    int last = midway;
    // Opening must never step back, and the limit of 1000 ends the loop if the group does not
    // reach its final state.
    for (int i = 0; i < 1000 && group->State == gsExpanding; ++i) {
        group->Tick();
        EXPECT_GE(group->CurrentHeight, last);
        last = group->CurrentHeight;
    }
    EXPECT_EQ(group->State, gsExpanded);
    EXPECT_EQ(group->CurrentHeight, full);
}

TEST(DropDown, OpensAboveNearTheBottomOfTheScreen) {
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    TfmDropDown form;
    // The arguments are left, height, width and anchor line, with height before width, as the
    // expected rectangle shows.
    form.Place(20, 100, 200, work.top() + 10);
    EXPECT_EQ(form.DropDownPosition, ddpBelow);
    EXPECT_EQ(form.geometry(), QRect(20, work.top() + 10, 200, 100));
    // The form is 200 by 100, so (195, 95) lies within five pixels of both the right and the
    // bottom edge. The edge at the anchor cannot be dragged: a form placed below refuses its top
    // edge, one placed above its bottom edge.
    EXPECT_EQ(form.SizingEdges(QPoint(195, 95)), Qt::BottomEdge | Qt::RightEdge);
    EXPECT_EQ(form.SizingEdges(QPoint(50, 97)), Qt::BottomEdge);
    EXPECT_EQ(form.SizingEdges(QPoint(50, 2)), Qt::Edges());
    // Only about ten pixels remain under this anchor, too few for a height of 100, so the form has
    // to open upwards with its top at anchor - 100.
    const int anchor = work.bottom() - 10;
    form.Place(20, 100, 200, anchor);
    EXPECT_EQ(form.DropDownPosition, ddpAbove);
    EXPECT_EQ(form.geometry().top(), anchor - 100);
    EXPECT_LE(form.geometry().bottom(), work.bottom());
    EXPECT_EQ(form.SizingEdges(QPoint(50, 2)), Qt::TopEdge);
    EXPECT_EQ(form.SizingEdges(QPoint(197, 2)), Qt::TopEdge | Qt::RightEdge);
    EXPECT_EQ(form.SizingEdges(QPoint(50, 97)), Qt::Edges());
}

TEST(DropDown, ClickOutsideClosesSizingKeepsItOpen) {
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    TfmDropDown form;
    EXPECT_THROW(form.DropDown(nullptr, 0, 100, 100, 0), std::invalid_argument);
    form.RollDownSpeed = 1;
    bool stillOpenAfterSizing = false;
    QSize sized;
    // DropDown returns only once the form has closed, so the mouse input is queued beforehand and
    // runs while that call is waiting.
    QTimer::singleShot(50, [&] {
        // Drag the bottom-right corner outside the form: it grows and stays.
        QTest::mousePress(&form, Qt::LeftButton, {}, QPoint(195, 95));
        // The event is built by hand so that it reports the left button as held during the move,
        // which is what makes it a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(260, 150), form.mapToGlobal(QPointF(260, 150)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(&form, &move);
        QTest::mouseRelease(&form, Qt::LeftButton, {}, QPoint(260, 150));
        stillOpenAfterSizing = form.isVisible();
        sized = form.size();
        // A press outside the form, with no sizing under way, is what closes it and lets DropDown
        // return.
        QTest::mousePress(&form, Qt::LeftButton, {}, QPoint(-30, -30));
    });
    form.DropDown(&owner, 10, 100, 200, 10);
    EXPECT_TRUE(stillOpenAfterSizing);
    // The drag goes from (195, 95) to (260, 150), that is 65 right and 55 down, so 200 by 100
    // becomes 265 by 155.
    EXPECT_EQ(sized, QSize(265, 155));
    EXPECT_FALSE(form.isVisible());
    // Esc ends it too.
    QTimer::singleShot(20, [&] { QTest::keyClick(&form, Qt::Key_Escape); });
    form.DropDown(&owner, 10, -1, -1, 10);
    EXPECT_FALSE(form.isVisible());
}

TEST(Scale, TickTextsFollowTheSize) {
    TScale scale;
    scale.resize(300, 30);
    scale.SetSize(4700000000);
    const auto ticks = scale.Ticks();
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_EQ(ticks[0].Text, QStringLiteral("0 Gb"));
    EXPECT_TRUE(ticks[1].Text.isEmpty()) << "labels under every second tick";
    // Labels sit on the even ticks, so the loop starts at 2 and goes up by two; tick 0 has been
    // checked above.
    for (size_t i = 2; i < ticks.size(); i += 2) {
        const QString& t = ticks[i].Text;
        EXPECT_TRUE(t.endsWith(QStringLiteral(" Gb")) && t.count(QLatin1Char('.')) <= 1) << t.toStdString();
        EXPECT_GT(ticks[i].X, ticks[i - 1].X);
    }
    // The scale runs a quarter past the size: 4,700,000,000 times 1.25 is 5,875,000,000. A size of
    // zero gets an end of 100, so the scale still has a span, and a negative size is stored as
    // zero.
    EXPECT_EQ(scale.EndValue(), 5875000000);
    scale.SetSize(0);
    EXPECT_EQ(scale.EndValue(), 100);
    EXPECT_EQ(scale.Ticks()[0].Text, QStringLiteral("0 B"));
    scale.SetSize(-5);
    EXPECT_EQ(scale.Size(), 0);
    struct Case {
        int64_t value, size;
        const char* text;
    };
    // Units are powers of 1024 and surplus digits are cut, not rounded: 1023999 / 1024 is 999.999
    // and shows as 999 Kb, while 1610612736 is exactly 1.5 times 2^30.
    for (const Case& c : {Case{999, 999, "999 B"}, Case{2048, 2048, "2 Kb"}, Case{5 << 20, 5 << 20, "5 Mb"},
                          Case{1073741824, 4700000000, "1 Gb"}, Case{1610612736, 4700000000, "1.5 Gb"},
                          Case{1023999, 1023999, "999 Kb"}})
        EXPECT_EQ(TScale::ValueText(c.value, c.size), QString::fromLatin1(c.text)) << c.value;
    SaveScreenshot(scale, "scale");
}

TEST(StickyPanel, KeepsAnEnabledChildAtItsSize) {
    TStickyPanel panel;
    panel.resize(200, 100);
    panel.show();
    QPointer<QWidget> child = new QWidget;
    panel.SetChild(child);
    EXPECT_EQ(child->parentWidget(), &panel);
    EXPECT_EQ(child->size(), QSize(200, 100));
    panel.resize(320, 240);
    EXPECT_EQ(child->size(), QSize(320, 240));
    // A disabled child is left out of resizing, so it keeps 320 by 240 while the panel shrinks to
    // 100 by 50.
    child->setEnabled(false);
    panel.resize(100, 50);
    EXPECT_EQ(child->size(), QSize(320, 240));
}

}  // namespace
