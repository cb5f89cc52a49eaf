/*
 * Lays out, paints and drives a scrolling side bar of collapsible groups. The bar owns the groups
 * and a group owns its items; their changing methods end in Repaint, which runs Layout and then
 * redraws the one surface widget. Layout measures the items and stores the header, area and hit
 * rectangles that HitTest and DrawGroup read, so both depend on a current layout. Mouse events of
 * the surface arrive in eventFilter, which tracks the hot element and turns releases into clicks.
 * With Animate set, a click on a header starts a timed roll that lays out and paints again on
 * every tick.
 */
#include "marlow/app/ex_bar.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>

#include "marlow/app/flicker_free_paint_box.h"

namespace {

constexpr int kLeft = 12;
constexpr int kTop = 8;
constexpr int kHeaderHeight = 32;
constexpr int kBandTop = 9;
constexpr int kBandHeight = 24;
constexpr int kItemsTop = 8;
constexpr int kAreaExtra = 16;
constexpr int kGroupGap = 8;
constexpr int kWidthMargin = 24;
constexpr int kItemGap = 4;
constexpr int kLineGap = 8;
constexpr int kUnwrappedGap = 7;
constexpr int kPlaceholderHeight = 20;
constexpr int kCaptionLeft = 8;
constexpr int kCaptionLeftWithIcon = 40;
constexpr int kCaptionRightClip = 25;
constexpr int kArrowRight = 12;
constexpr int kPictureTextGap = 18;
constexpr int kAnimationDivisor = 150;
constexpr int kDefaultWidth = 218;
constexpr int kDefaultHeight = 300;

QFont BoldFont(const QFont& font) {
    QFont f(font);
    f.setBold(true);
    return f;
}

int LineHeight(const QFontMetrics& fm) { return fm.height() + 1; }

}  // namespace

// Fills lines greedily. If five characters fit, "ab cdefghijkl" gives "ab", "cdefg" and "hijkl";
// the last piece stays open, so a following short word could still join it. Runs of spaces
// collapse to one.
QStringList WrapText(const QString& text, const QFontMetrics& fm, int width) {
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (fm.horizontalAdvance(candidate) <= width) {
            line = candidate;
            continue;
        }
        if (!line.isEmpty()) lines << line;
        line = word;
        // A word wider than the bar (a path, a long name) is broken where the
        // room ends rather than cut: every character stays readable.
        while (fm.horizontalAdvance(line) > width && line.size() > 1) {
            // Starting at one character makes each pass shorten the line, so the loop ends even
            // when the width is zero or negative.
            qsizetype fits = 1;
            while (fits < line.size() && fm.horizontalAdvance(line.left(fits + 1)) <= width) ++fits;
            lines << line.left(fits);
            line = line.mid(fits);
        }
    }
    // Empty text still yields one empty line, so an item without a caption keeps the height of a
    // line.
    if (!line.isEmpty() || lines.isEmpty()) lines << line;
    return lines;
}

// ---- animation

void TExAnimation::Start(int full, bool collapsing) {
    // Finds the step sizes whose sum first reaches Full. For Full = 100, Delta is 1 and the steps
    // 1 to 14 add up to 105, so Largest is 14. A collapse then starts at step 0 and an expansion
    // at step 13, and either takes 14 ticks.
    Full = std::max(0, full);
    Delta = Full / kAnimationDivisor + 1;
    int step = 1, sum = 0;
    for (;;) {
        sum += step;
        if (sum >= Full) break;
        step += Delta;
    }
    Largest = step;
    Collapsing = collapsing;
    Step = collapsing ? 0 : Largest - 1;
    Current = collapsing ? Full : 0;
}

// The position moves before the step changes. Collapsing from 100, the steps 0 to 13 take away 91
// and leave 9; the step then reaches Largest and Current snaps to 0. The snap absorbs the
// remainder, also after a reversal, where the steps taken need not add up to Full.
bool TExAnimation::Tick() {
    Current = std::clamp(Current + (Collapsing ? -Step : Step), 0, Full);
    Step += Collapsing ? Delta : -Delta;
    if (Step >= Largest || Step < 0) {
        Current = Collapsing ? 0 : Full;
        return false;
    }
    return true;
}

// ---- items

void TExCustomItem::Measure(const TExPaintContext&, int, int, int& y) { y += kPlaceholderHeight; }

void TExCustomItem::Paint(const TExPaintContext& c, int x, int width, int& y) {
    c.Painter->setPen(QPen(Qt::gray, 1, Qt::DotLine));
    c.Painter->drawRect(x, y, width - 1, kPlaceholderHeight - 1);
    y += kPlaceholderHeight;
}

// The offset of the caption from the item's x. A 16-pixel icon drawn at 12 ends at 28, and the
// text starts at 34. The answer depends on CaptionBelow, so Measure has to settle that flag before
// it uses the result.
int TExMenuItem::TextStart(const TExBar& bar) const {
    if (CaptionBelow) return kLeft;
    if (!Picture.isNull()) return Picture.width() + kPictureTextGap;
    if (IconIndex >= 0) return bar.ItemIconSize + kPictureTextGap;
    return kLeft;
}

void TExMenuItem::Measure(const TExPaintContext& c, int x, int width, int& y) {
    const QFontMetrics fm(BoldFont(c.Bar->font()));
    // Cleared first because TextStart reads it: a value left from the previous layout would give
    // the room under the picture instead of beside it. With a width of 194 and a picture of 100,
    // the text starts at 118 and 52 pixels remain, so a word of 60 moves the whole caption below.
    CaptionBelow = false;
    if (!Picture.isNull()) {
        // A large picture beside its caption left each word cut to "..."
        // in a column a few pixels wide.
        const int beside = width - TextStart(*c.Bar) - kWidthMargin;
        for (const QString& word : Caption.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (fm.horizontalAdvance(word) > beside) CaptionBelow = true;
    }
    const int start = TextStart(*c.Bar);
    // Wrapped in bold even though a plain item paints in the normal weight. A check box turns bold
    // when checked, and measuring this way keeps its line breaks and height the same in both
    // states.
    Lines = WrapText(Caption, fm, width - start - kWidthMargin);
    int textWidth = 0;
    for (const QString& l : Lines) textWidth = std::max(textWidth, fm.horizontalAdvance(l));
    const int iconHeight = !Picture.isNull() ? Picture.height() : (IconIndex >= 0 ? c.Bar->ItemIconSize : 0);
    const int textHeight = static_cast<int>(Lines.size()) * LineHeight(fm);
    const int h = CaptionBelow ? iconHeight + kItemGap + textHeight : std::max(textHeight, iconHeight);
    // Beside a picture or icon the hit area runs from the image's left edge to the end of the
    // longest line, so the gap between them reacts to the mouse too.
    const int hitWidth = CaptionBelow ? std::max(Picture.width(), textWidth) : start - kLeft + textWidth;
    HitRect = QRect(x + kLeft, y, hitWidth, h);
    y += h + kItemGap;
}

void TExMenuItem::Paint(const TExPaintContext& c, int x, int width, int& y) {
    QPainter& p = *c.Painter;
    const TExBar& bar = *c.Bar;
    const int top = y;
    // Measures again to refresh Lines and HitRect and to advance y, which is why the top was saved
    // before. During a roll y is shifted, so HitRect is then shifted as well; HitTest skips the
    // items of such a group.
    Measure(c, x, width, y);
    if (!Picture.isNull()) p.drawPixmap(x + kLeft, top, Picture);
    else if (IconIndex >= 0 && IconIndex < static_cast<int>(bar.ItemIcons.size()))
        bar.ItemIcons[static_cast<size_t>(IconIndex)].paint(&p, x + kLeft, top, bar.ItemIconSize, bar.ItemIconSize);
    QFont f = bar.font();
    f.setUnderline(c.Hot && Clickable());
    p.setFont(f);
    p.setPen(c.Hot ? bar.HotItemTextColor : bar.ItemTextColor);
    const QFontMetrics fm(f);
    const int textHeight = static_cast<int>(Lines.size()) * LineHeight(fm);
    // Beside an image the text block is centred on the item's height. The lower bound of 0 keeps
    // the first line from rising above the item's top.
    int ty = CaptionBelow ? top + Picture.height() + kItemGap : top + std::max(0, (HitRect.height() - textHeight) / 2);
    for (const QString& l : Lines) {
        p.drawText(x + TextStart(bar), ty + fm.ascent(), l);
        ty += LineHeight(fm);
    }
}

// Setting Checked directly changes the state without a redraw; this also asks the bar for one.
void TExCheckBox::SetChecked(bool value) {
    Checked = value;
    if (Group && Group->Bar) Group->Bar->Repaint();
}

void TExCheckBox::Paint(const TExPaintContext& c, int x, int width, int& y) {
    QPainter& p = *c.Painter;
    const TExBar& bar = *c.Bar;
    const int top = y;
    // The inherited Measure calls this class's TextStart, so the caption wraps in the room right
    // of the box. Only Lines and the advanced y are used below.
    Measure(c, x, width, y);
    const QRect box(x + kLeft, top, kBoxSize, kBoxSize);
    p.fillRect(box.adjusted(1, 1, -1, -1), Enabled ? Qt::white : bar.BorderColor);
    p.setPen(bar.palette().color(QPalette::Dark));
    if (InnerFrame) p.drawRect(box.adjusted(0, 0, -1, -1));
    if (Checked) {
        p.setPen(QPen(Enabled ? bar.ItemTextColor : Qt::gray, 2));
        p.drawLine(box.left() + 3, box.top() + 8, box.left() + 6, box.top() + 11);
        p.drawLine(box.left() + 6, box.top() + 11, box.left() + 12, box.top() + 4);
    }
    QFont f = bar.font();
    f.setBold(Checked && Enabled);
    f.setUnderline(c.Hot && Enabled);
    p.setFont(f);
    p.setPen(c.Hot && Enabled ? bar.HotItemTextColor : bar.ItemTextColor);
    const QFontMetrics fm(f);
    int ty = top;
    for (const QString& l : Lines) {
        p.drawText(x + kTextStart, ty + fm.ascent(), l);
        ty += LineHeight(fm);
    }
}

namespace {

// Looks past hidden items to the next visible one, so hiding an item between two lines closes them
// up. The last visible item of a group gets false.
bool NextIsLine(const TExCustomItem* item) {
    const auto& items = item->Group->Items;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == item) {
            for (size_t j = i + 1; j < items.size(); ++j)
                if (items[j]->Visible) return dynamic_cast<TExLine*>(items[j].get()) != nullptr;
            return false;
        }
    return false;
}

}  // namespace

void TExLine::Measure(const TExPaintContext& c, int, int width, int& y) {
    QFont f = c.Bar->font();
    f.setBold(Bold);
    const QFontMetrics fm(f);
    const int room = width - 2 * kLeft;
    if (Wrap) {
        Lines = WrapText(Text, fm, room);
        // A wrapped line always adds its gap, whatever follows it.
        y += static_cast<int>(Lines.size()) * LineHeight(fm) + kLineGap;
        return;
    }
    // A plain line stays one line while it fits, and wraps rather than lose
    // its end when it does not.
    Lines = fm.horizontalAdvance(Text) <= room ? QStringList{Text} : WrapText(Text, fm, room);
    // Unwrapped lines in a row stand close together and only the last adds the gap. With a line
    // height of 16, two of them take 16 + 23 = 39 pixels.
    y += static_cast<int>(Lines.size()) * LineHeight(fm) + (NextIsLine(this) ? 0 : kUnwrappedGap);
}

void TExLine::Paint(const TExPaintContext& c, int x, int width, int& y) {
    const int top = y;
    Measure(c, x, width, y);
    QFont f = c.Bar->font();
    f.setBold(Bold);
    c.Painter->setFont(f);
    c.Painter->setPen(Color);
    const QFontMetrics fm(f);
    int ty = top;
    for (const QString& l : Lines) {
        c.Painter->drawText(x + kLeft, ty + fm.ascent(), l);
        ty += LineHeight(fm);
    }
}

// ---- groups

TExGroup::TExGroup(TExBar* bar, const QString& caption, bool highlighted)
    : Bar(bar), Caption(caption), Highlighted(highlighted) {
    Timer.setInterval(1);
    // The timer is a member, so the connection that captures this ends with the group. The timer
    // runs only during a roll; Toggle starts it and Tick stops it.
    QObject::connect(&Timer, &QTimer::timeout, [this] { Tick(); });
}

TExGroup::~TExGroup() { Timer.stop(); }

// The fields are filled in before the Repaint, since that measures the new item at once. The group
// keeps ownership, and the returned pointer is good until the item is destroyed by Clear or with
// its group.
TExMenuItem* TExGroup::AddItem(const QString& caption, const QString& hint, int iconIndex, int id) {
    auto item = std::make_unique<TExMenuItem>(this);
    item->Caption = caption;
    item->Hint = hint;
    item->IconIndex = iconIndex;
    item->Id = id;
    Items.push_back(std::move(item));
    Bar->Repaint();
    return static_cast<TExMenuItem*>(Items.back().get());
}

TExMenuItem* TExGroup::InsertPictureItem(int index, const QString& caption, const QPixmap& picture, int id,
                                         const QString& hint) {
    auto item = std::make_unique<TExMenuItem>(this);
    item->Caption = caption;
    item->Picture = picture;
    item->Id = id;
    item->Hint = hint;
    TExMenuItem* raw = item.get();
    // A negative index is raised to 0 before the cast; cast directly it would become a huge number
    // and clamp to the end instead. An index past the end appends.
    const auto at = std::clamp<size_t>(static_cast<size_t>(std::max(0, index)), 0, Items.size());
    Items.insert(Items.begin() + static_cast<long>(at), std::move(item));
    Bar->Repaint();
    return raw;
}

TExCheckBox* TExGroup::AddCheckBox(const QString& caption, int id, bool checked) {
    auto item = std::make_unique<TExCheckBox>(this);
    item->Caption = caption;
    item->Id = id;
    item->Checked = checked;
    Items.push_back(std::move(item));
    Bar->Repaint();
    return static_cast<TExCheckBox*>(Items.back().get());
}

TExLine* TExGroup::AddLine(const QString& text, const QColor& color, bool wrap, bool bold) {
    auto item = std::make_unique<TExLine>(this);
    item->Text = text;
    item->Color = color;
    item->Wrap = wrap;
    item->Bold = bold;
    Items.push_back(std::move(item));
    Bar->Repaint();
    return static_cast<TExLine*>(Items.back().get());
}

void TExGroup::Clear() {
    Items.clear();
    Bar->Repaint();
}

void TExGroup::SetCaption(const QString& caption) {
    Caption = caption;
    Bar->Repaint();
}

void TExGroup::SetHighlighted(bool highlighted) {
    Highlighted = highlighted;
    Bar->Repaint();
}

void TExGroup::Toggle() {
    if (!Bar->Animate) {
        State = State == gsExpanded ? gsCollapsed : gsExpanded;
        CurrentHeight = State == gsExpanded ? FullHeight : 0;
    } else if (State == gsExpanded || State == gsCollapsed) {
        // The roll starts from the FullHeight that the last Layout stored. Current is copied at
        // once so that the Layout below already works with the roll's first height.
        const bool collapsing = State == gsExpanded;
        Animation.Start(FullHeight, collapsing);
        CurrentHeight = Animation.Current;
        State = collapsing ? gsCollapsing : gsExpanding;
        Timer.start();
    } else {
        // A toggle in mid-roll only flips the direction. The timer keeps running and Current and
        // Step are kept, so the area turns back from where it stands.
        Animation.Collapsing = !Animation.Collapsing;
        State = Animation.Collapsing ? gsCollapsing : gsExpanding;
    }
    Bar->Layout();
    Bar->Repaint();
}

void TExGroup::Tick() {
    const bool going = Animation.Tick();
    CurrentHeight = Animation.Current;
    if (!going) {
        Timer.stop();
        // The final state comes from the height reached, so a reversed roll ends correctly too. It
        // has to be set before Layout, which decides from it how much room the group takes.
        State = CurrentHeight == 0 ? gsCollapsed : gsExpanded;
    }
    Bar->Layout();
    Bar->Repaint();
}

// ---- the bar

TExBar::TExBar(QWidget* parent) : QScrollArea(parent), surface_(new TFlickerFreePaintBox) {
    resize(kDefaultWidth, kDefaultHeight);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(17);
    const QPalette& pal = palette();
    ItemAreaColor = pal.color(QPalette::Base);
    BorderColor = pal.color(QPalette::Button);
    ItemTextColor = pal.color(QPalette::ButtonText);
    HotItemTextColor = pal.color(QPalette::ButtonText);
    HighlightTextColor = pal.color(QPalette::HighlightedText);
    surface_->SetColor(BgColor);
    surface_->setMouseTracking(true);
    // The surface receives the mouse events, and with tracking on it gets moves without a pressed
    // button; the filter brings them to the bar.
    surface_->installEventFilter(this);
    surface_->OnDraw = [this](QPainter& painter) { Draw(painter); };
    // The scroll area takes ownership of the surface here. Automatic resizing stays off because
    // Layout sets the surface's size itself.
    setWidget(surface_);
    setWidgetResizable(false);
}

TExBar::~TExBar() { groups_.clear(); }

void TExBar::BeginUpdate() { ++updateCount_; }

void TExBar::EndUpdate() {
    // Calls nest: after two BeginUpdate calls only the second EndUpdate lays out and paints. A
    // surplus EndUpdate does nothing.
    if (updateCount_ > 0 && --updateCount_ == 0) {
        Layout();
        Repaint();
    }
}

void TExBar::Repaint() {
    if (Updating()) return;
    Layout();
    surface_->SetColor(BgColor);
    surface_->Repaint();
}

int TExBar::GroupWidth() const { return std::max(0, viewport()->width() - kWidthMargin); }

// Stacks the groups from the top. A first group with one 20-pixel item has its header band at 17
// and its area at 40; the item ends at 68, FullHeight is 68 - 40 - 8 + 16 = 36, and the next group
// starts at 40 + 36 + 8 = 84. No painter is set, so a Measure called from here must not draw.
void TExBar::Layout() {
    const int width = GroupWidth();
    TExPaintContext c{nullptr, this, false};
    int y = kTop;
    for (const auto& g : groups_) {
        g->HeaderRect = QRect(kLeft, y + kBandTop, width, kBandHeight);
        const int areaTop = y + kHeaderHeight;
        int iy = areaTop + kItemsTop;
        for (const auto& item : g->Items)
            if (item->Visible) item->Measure(c, kLeft, width, iy);
        g->FullHeight = iy - areaTop - kItemsTop + kAreaExtra;
        // An open group follows its content at once. A rolling one keeps its animated height, cut
        // back if its content has become shorter.
        if (g->State == gsExpanded || g->CurrentHeight > g->FullHeight) g->CurrentHeight = g->FullHeight;
        if (g->State == gsCollapsed) g->CurrentHeight = 0;
        // An expanding group takes its full room from the start, while a collapsing one gives it
        // up at once. The groups below therefore jump once instead of moving with each tick, and
        // as they are drawn later they cover the shrinking area.
        const bool reserves = g->State == gsExpanded || g->State == gsExpanding;
        g->AreaRect = QRect(kLeft, areaTop, width, g->CurrentHeight);
        y = areaTop + (reserves ? g->FullHeight : 0) + kGroupGap;
    }
    contentHeight_ = y;
    const int w = viewport()->width();
    // One pixel less than the viewport still fills it with background but cannot by itself call up
    // the vertical scroll bar.
    const int h = std::max(contentHeight_, viewport()->height() - 1);
    if (surface_->size() != QSize(w, h)) surface_->resize(w, h);
}

TExGroup* TExBar::AddGroup(const QString& caption, bool highlighted) {
    return InsertGroup(GroupCount(), caption, highlighted);
}

TExGroup* TExBar::InsertGroup(int index, const QString& caption, bool highlighted) {
    auto group = std::make_unique<TExGroup>(this, caption, highlighted);
    TExGroup* raw = group.get();
    const auto at = std::clamp<size_t>(static_cast<size_t>(std::max(0, index)), 0, groups_.size());
    groups_.insert(groups_.begin() + static_cast<long>(at), std::move(group));
    Repaint();
    return raw;
}

void TExBar::RemoveGroup(TExGroup* group) {
    // Dropped before the group is destroyed, so that hot_ does not keep a pointer to it.
    if (hot_.Group == group) hot_ = {};
    std::erase_if(groups_, [group](const auto& g) { return g.get() == group; });
    Repaint();
}

TExGroup* TExBar::Group(int index) const {
    return index >= 0 && index < GroupCount() ? groups_[static_cast<size_t>(index)].get() : nullptr;
}

int TExBar::IndexOf(const TExGroup* group) const {
    for (int i = 0; i < GroupCount(); ++i)
        if (groups_[static_cast<size_t>(i)].get() == group) return i;
    return -1;
}

TExBar::THit TExBar::HitTest(QPoint p) const {
    for (const auto& g : groups_) {
        if (g->HeaderRect.contains(p)) return {g.get(), nullptr};
        // Items react only in a fully open group, but headers are tested in every state, which
        // lets a click reverse a roll. A disabled check box is still reported, so its hint shows;
        // Click then ignores it.
        if (g->State != gsExpanded) continue;
        for (const auto& item : g->Items) {
            auto* menu = dynamic_cast<TExMenuItem*>(item.get());
            if (menu && menu->Visible && menu->HitRect.contains(p)) return {g.get(), menu};
        }
    }
    return {};
}

void TExBar::Click(const THit& hit) {
    if (hit.Item) {
        if (!hit.Item->Clickable()) return;
        // The box flips before the callback runs, so a handler reading Checked sees the new value.
        if (auto* box = dynamic_cast<TExCheckBox*>(hit.Item)) box->SetChecked(!box->Checked);
        if (OnMenuItemClick) OnMenuItemClick(*this, hit.Item->Id);
    } else if (hit.Group) {
        hit.Group->Toggle();
    }
}

void TExBar::SetHot(const THit& hit) {
    // Mouse moves within one element stop here, which spares a layout and redraw for each of them.
    if (hit == hot_) return;
    hot_ = hit;
    QString tip;
    if (hit.Item) tip = hit.Item->Hint;
    else if (hit.Group && ShownCaption(*hit.Group) != hit.Group->Caption) tip = hit.Group->Caption;
    surface_->setToolTip(tip);
    const bool hand = hit.Item ? hit.Item->Clickable() : hit.Group != nullptr;
    surface_->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    Repaint();
}

bool TExBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == surface_) {
        switch (event->type()) {
            case QEvent::MouseMove:
                SetHot(HitTest(static_cast<QMouseEvent*>(event)->position().toPoint()));
                break;
            case QEvent::Leave: SetHot({}); break;
            case QEvent::MouseButtonRelease: {
                const THit hit = HitTest(static_cast<QMouseEvent*>(event)->position().toPoint());
                // A release counts when it lands on the element that is hot, or when none is, as
                // when no move came before it. Moves during a press update hot_ too, so the place
                // of the press plays no part.
                if (hit == hot_ || !hot_.Group) Click(hit);
                break;
            }
            default: break;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void TExBar::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    Repaint();
}

void TExBar::Draw(QPainter& painter) {
    for (const auto& g : groups_) DrawGroup(painter, *g);
}

QFont TExBar::CaptionFont(const TExGroup&) const { return BoldFont(font()); }

// For a band at 12 with a width of 194, right() is 205 and the caption starts at 20, which leaves
// 205 - 25 - 20 = 160 pixels; with a group icon it starts at 52 and has 128. ShownCaption and
// DrawGroup share this rectangle, so the shortened text matches the room drawn into.
QRect TExBar::CaptionRect(const TExGroup& g) const {
    const QRect band = g.HeaderRect;
    const int left = band.left() + (g.GroupIcon >= 0 ? kCaptionLeftWithIcon : kCaptionLeft);
    return QRect(left, band.top(), std::max(0, band.right() - kCaptionRightClip - left), band.height());
}

QString TExBar::ShownCaption(const TExGroup& g) const {
    return QFontMetrics(CaptionFont(g)).elidedText(g.Caption, Qt::ElideRight, CaptionRect(g).width());
}

void TExBar::DrawGroup(QPainter& p, const TExGroup& g) {
    const bool hotHeader = hot_.Group == &g && !hot_.Item;
    const QRect band = g.HeaderRect;
    p.fillRect(band, g.Highlighted ? palette().color(QPalette::Highlight) : palette().color(QPalette::Button));
    const QColor text = g.Highlighted ? HighlightTextColor : (hotHeader ? HotItemTextColor : ItemTextColor);
    // The arrow: up while the group is open, down while it is closed.
    const int ax = band.right() - kArrowRight, ay = band.center().y();
    const bool open = g.State == gsExpanded || g.State == gsExpanding;
    p.setPen(QPen(text, 2));
    p.drawLine(ax - 4, open ? ay + 2 : ay - 2, ax, open ? ay - 2 : ay + 2);
    p.drawLine(ax, open ? ay - 2 : ay + 2, ax + 4, open ? ay + 2 : ay - 2);
    QFont bold = CaptionFont(g);
    bold.setUnderline(hotHeader);
    p.setFont(bold);
    p.setPen(text);
    p.drawText(CaptionRect(g), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ShownCaption(g));
    if (g.State == gsCollapsed || g.CurrentHeight <= 0) return;
    const QRect area = g.AreaRect;
    // The clip and pen set below must not outlast this group, or the clip would cut off the groups
    // drawn after it.
    p.save();
    p.setClipRect(area.adjusted(0, 0, 0, 1));
    p.fillRect(area, ItemAreaColor);
    TExPaintContext c{&p, this, false};
    // Shifts the items up by the part still rolled in, so they slide out from under the header.
    // With FullHeight 100 and CurrentHeight 30 they start 70 pixels higher and the lowest 30
    // pixels of the area show.
    int y = area.top() + kItemsTop - (g.FullHeight - g.CurrentHeight);
    for (const auto& item : g.Items) {
        if (!item->Visible) continue;
        c.Hot = hot_.Item == item.get();
        item->Paint(c, area.left(), area.width(), y);
    }
    // Fades the rolling items into the background: at 30 of 100 pixels the veil is 70 percent
    // opaque, and it thins out as the area opens.
    if (g.FullHeight > 0 && g.CurrentHeight < g.FullHeight) {
        QColor veil = BgColor;
        veil.setAlphaF(1.0 - static_cast<double>(g.CurrentHeight) / g.FullHeight);
        p.fillRect(area, veil);
    }
    p.setPen(BorderColor);
    p.drawLine(area.topLeft(), area.bottomLeft());
    p.drawLine(area.bottomLeft(), area.bottomRight());
    p.drawLine(area.topRight(), area.bottomRight());
    p.restore();
}
