// Small helpers of Marlow's windows: the message box, label hints, a drawing
// surface and icon buttons.
#pragma once

#include <QIcon>
#include <QMessageBox>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <string>

class QAbstractButton;
class QFontMetrics;
class QLabel;
class QPainter;

// The application's message box, modal on the UI thread; the button pressed.
QMessageBox::StandardButton ShowMessageBox(const std::string& text, const std::string& caption,
                                           QMessageBox::Icon icon,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// The text with every run of characters without a blank that is wider than
// `width` broken into lines that are not: after a "\\" or "/" where one
// falls in the line, else anywhere. A path has no blank to wrap at, and would
// make a label (and a dialog sized by it) as wide as itself.
QString BreakLongRuns(const QString& text, const QFontMetrics& metrics, int width);

// Puts the text into a word-wrapped label no wider than `width` and no
// higher than `height`: long runs broken as BreakLongRuns does, and the
// middle of the text left out ("...") while it would be higher.
void SetBoundedText(QLabel* label, const QString& text, int width, int height);

// The folder as a link in the label, its middle left out past width: a
// rich-text label cannot wrap a path, and would make its window as wide.
void SetFolderLink(QLabel* label, const QString& folder, int width);

// The work area of the screen the widget stands on.
QRect ScreenWorkArea(const QWidget* widget);

// Moves the window the least that brings its frame inside its screen's work
// area; one larger than the area stands at its top-left corner.
void KeepOnScreen(QWidget* window);

// Moves the window so that its centre lies on the owner's (halves rounded
// toward zero); its size and stacking stay.
void CentreOn(QWidget* window, const QWidget* owner);

// Where a top-level window with the saved placement opens on a work area:
// kept as it is when it fits; else shrunk to the work area and moved inside
// it. A size below the minimum (a damaged or hand-edited settings file)
// becomes the default size. An invalid work area keeps the placement.
QRect FitOnWorkArea(const QRect& saved, const QRect& workArea, const QSize& minimum, const QSize& fallback);

// The label's whole text as its hint only while it runs past its parent's
// right edge; no hint otherwise.
void UpdateLabelHint(QLabel* label);

// Theme icon i of the list on the button, which is then disabled.
void SetPngButtonImage(QAbstractButton* button, const QStringList& themeIcons, int i);

// A drawing surface: the button-face background, an optional icon at 0,0,
// then the OnPaint handler.
class TPaintPanel : public QWidget {
public:
    explicit TPaintPanel(QWidget* parent = nullptr);
    void SetIcon(const QIcon& icon, int width, int height);
    std::function<void(TPaintPanel& sender, QPainter& painter)> OnPaint;
    std::function<void(TPaintPanel& sender)> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QIcon icon_;
    int iconWidth_ = 0;
    int iconHeight_ = 0;
};
