// The side bar: a task pane of collapsible groups holding links, check boxes
// and text lines, drawn into one flicker-free surface inside a scroll area.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QScrollArea>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class QFontMetrics;
class QPainter;
class TExBar;
class TExGroup;
class TFlickerFreePaintBox;

// Everything an item needs to measure or paint itself.
struct TExPaintContext {
    QPainter* Painter = nullptr;  // null while measuring
    const TExBar* Bar = nullptr;
    bool Hot = false;
};

class TExCustomItem {
public:
    explicit TExCustomItem(TExGroup* group) : Group(group) {}
    virtual ~TExCustomItem() = default;
    // Both advance y by the item's height; Paint also draws it.
    virtual void Measure(const TExPaintContext& context, int x, int width, int& y);
    virtual void Paint(const TExPaintContext& context, int x, int width, int& y);

    TExGroup* Group;
    bool Visible = true;
};

class TExMenuItem : public TExCustomItem {
public:
    using TExCustomItem::TExCustomItem;
    void Measure(const TExPaintContext& context, int x, int width, int& y) override;
    void Paint(const TExPaintContext& context, int x, int width, int& y) override;
    virtual bool Clickable() const { return true; }

    QString Caption = QStringLiteral("MenuItem");
    QString Hint;
    QPixmap Picture;
    int IconIndex = -1;
    int Id = 0;
    QRect HitRect;      // in bar coordinates, set by the last layout
    QStringList Lines;  // the caption as laid out
    // Set by the last layout: a picture left no room for a word of the
    // caption beside it, so the caption sits under the picture.
    bool CaptionBelow = false;

protected:
    virtual int TextStart(const TExBar& bar) const;
};

class TExCheckBox : public TExMenuItem {
public:
    using TExMenuItem::TExMenuItem;
    void Paint(const TExPaintContext& context, int x, int width, int& y) override;
    bool Clickable() const override { return Enabled; }
    void SetChecked(bool value);

    bool Checked = false;
    bool Enabled = true;
    bool InnerFrame = true;
    static constexpr int kBoxSize = 16;
    static constexpr int kTextStart = 34;

protected:
    int TextStart(const TExBar&) const override { return kTextStart; }
};

class TExLine : public TExCustomItem {
public:
    using TExCustomItem::TExCustomItem;
    void Measure(const TExPaintContext& context, int x, int width, int& y) override;
    void Paint(const TExPaintContext& context, int x, int width, int& y) override;

    QString Text = QStringLiteral("a line");
    QColor Color = QColor(Qt::black);
    bool Bold = false;
    bool Wrap = false;
    QStringList Lines;
};

// The roll of a group's item area: the step grows by d per tick while it
// collapses and shrinks by d while it expands, so each move starts or ends
// slowly; reversing keeps the step, so a second toggle turns back smoothly.
struct TExAnimation {
    int Full = 0;
    int Current = 0;
    int Step = 0;
    int Delta = 1;
    int Largest = 1;
    bool Collapsing = false;
    void Start(int full, bool collapsing);
    // One tick; false once the roll has ended (Current is then 0 or Full).
    bool Tick();
};

enum TExGroupState : uint8_t { gsExpanded = 0, gsCollapsed = 1, gsExpanding = 2, gsCollapsing = 3 };

class TExGroup {
public:
    TExGroup(TExBar* bar, const QString& caption, bool highlighted);
    ~TExGroup();

    TExMenuItem* AddItem(const QString& caption, const QString& hint, int iconIndex, int id);
    TExMenuItem* InsertPictureItem(int index, const QString& caption, const QPixmap& picture, int id,
                                   const QString& hint);
    TExCheckBox* AddCheckBox(const QString& caption, int id, bool checked);
    TExLine* AddLine(const QString& text, const QColor& color, bool wrap, bool bold);
    void Clear();
    void SetCaption(const QString& caption);
    void SetHighlighted(bool highlighted);
    void Toggle();
    void Tick();

    TExBar* Bar;
    QString Caption;
    bool Highlighted = false;
    int GroupIcon = -1;
    QPixmap Picture;
    TExGroupState State = gsExpanded;
    std::vector<std::unique_ptr<TExCustomItem>> Items;
    QRect HeaderRect;
    QRect AreaRect;
    int FullHeight = 0;
    int CurrentHeight = 0;
    TExAnimation Animation;
    QTimer Timer;
};

class TExBar : public QScrollArea {
public:
    explicit TExBar(QWidget* parent = nullptr);
    ~TExBar() override;

    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return updateCount_ > 0; }
    void Repaint();
    void Layout();

    TExGroup* AddGroup(const QString& caption, bool highlighted = false);
    TExGroup* InsertGroup(int index, const QString& caption, bool highlighted = false);
    void RemoveGroup(TExGroup* group);
    int GroupCount() const { return static_cast<int>(groups_.size()); }
    TExGroup* Group(int index) const;
    int IndexOf(const TExGroup* group) const;

    // The group header or clickable item under a point of the surface.
    struct THit {
        TExGroup* Group = nullptr;
        TExMenuItem* Item = nullptr;
        bool operator==(const THit&) const = default;
    };
    THit HitTest(QPoint surfacePoint) const;
    // Acts as a release of the mouse over that element.
    void Click(const THit& hit);
    TFlickerFreePaintBox* Surface() const { return surface_; }
    int ContentHeight() const { return contentHeight_; }
    int GroupWidth() const;
    // A group's caption as its header shows it: in the header's font, within
    // the room its band leaves between the icon and the arrow, ending in "…"
    // when the whole caption does not fit (the header's tooltip then gives it).
    QFont CaptionFont(const TExGroup& group) const;
    QRect CaptionRect(const TExGroup& group) const;
    QString ShownCaption(const TExGroup& group) const;

    bool Animate = true;
    std::vector<QIcon> ItemIcons;
    int ItemIconSize = 16;
    QColor BgColor = Qt::white;
    QColor ItemAreaColor;
    QColor BorderColor;
    QColor ItemTextColor;
    QColor HotItemTextColor;
    QColor HighlightTextColor;
    std::function<void(TExBar& sender, int id)> OnMenuItemClick;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Draw(QPainter& painter);
    void DrawGroup(QPainter& painter, const TExGroup& group);
    void SetHot(const THit& hit);

    std::vector<std::unique_ptr<TExGroup>> groups_;
    TFlickerFreePaintBox* surface_;
    THit hot_;
    int updateCount_ = 0;
    int contentHeight_ = 0;
};

// The caption broken into lines of at most `width` pixels, word by word; a
// single word wider than a line is cut and ends in "…".
QStringList WrapText(const QString& text, const QFontMetrics& metrics, int width);
