// A capacity scale: how much of a target (Size) a selection (Pos) fills,
// with ticks labelled in B, Kb, Mb or Gb by the size.
#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <vector>

class TScale : public QWidget {
public:
    explicit TScale(QWidget* parent = nullptr);

    void SetSize(int64_t size);
    // Repaints only when the position's x moves by more than 9 pixels.
    void SetPos(int64_t pos);
    int64_t Size() const { return size_; }
    int64_t Pos() const { return pos_; }
    // Size × 5 ÷ 4, or 100 for a size of 0.
    int64_t EndValue() const;
    int XOf(int64_t value) const;

    struct TTick {
        int X = 0;
        int64_t Value = 0;
        QString Text;  // empty under ticks without a label
    };
    std::vector<TTick> Ticks() const;
    // A value in the unit the size chooses.
    static QString ValueText(int64_t value, int64_t size);

    int HeighScale = 15;
    int TopText = 15;
    int WidthDivision = -1;
    int Intent = 20;
    int Triangle = 10;
    QColor ColorAvailable = QColor::fromRgb(0x5C, 0xB2, 0x02);   // BGR 176700
    QColor ColorNotAvailable = QColor::fromRgb(0xFF, 0x00, 0x00);
    QColor ColorLine = QColor::fromRgb(0x7F, 0x9D, 0xB9);        // BGR 12164479
    QColor ColorLimit = QColor::fromRgb(0xFF, 0xA8, 0x00);       // BGR 43263
    QColor Color = Qt::white;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int64_t size_ = 100;
    int64_t pos_ = 0;
    int lastPosX_ = 0;
};
