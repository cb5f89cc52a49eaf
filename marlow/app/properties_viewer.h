// A read-only viewer of a byte stream in five modes (Text, Binary, Hex,
// Unicode, Unicode/Hex). It reads only the bytes of the lines on screen, so
// a stream of any size costs one screenful.
#pragma once

#include <QAbstractScrollArea>
#include <cstdint>
#include <functional>
#include <vector>

enum TViewerMode : int { kViewText = 0, kViewBinary = 1, kViewHex = 2, kViewUnicode = 3, kViewUnicodeHex = 4 };

class TStreamViewer : public QAbstractScrollArea {
public:
    // Reads up to n bytes at an offset into the buffer; answers the bytes in.
    using TReader = std::function<int64_t(int64_t offset, uint8_t* buffer, int64_t n)>;

    explicit TStreamViewer(QWidget* parent);
    void SetSource(TReader reader, int64_t size);
    void Clear();
    void SetMode(int mode);
    int Mode() const { return mode_; }
    // The lines shown for the rows [first, first+count), as painted.
    QStringList Lines(int64_t first, int count) const;
    int64_t LineCount() const;
    // Bytes read so far, for checks that only the screen is read.
    int64_t BytesRead() const { return bytesRead_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int BytesPerLine() const;
    QString Line(int64_t offset, const uint8_t* data, int count) const;
    void UpdateScrollBar();
    int VisibleRows() const;

    TReader reader_;
    int64_t size_ = 0;
    int mode_ = kViewHex;
    mutable int64_t bytesRead_ = 0;
};
