// Counts the dialogs of one class as they show, however briefly: a box that
// opens and closes between two polls of a modal answerer is still counted.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QString>

namespace testsupport {

class ShownDialogs : public QObject {
public:
    explicit ShownDialogs(const char* className) : className_(className) { qApp->installEventFilter(this); }
    ~ShownDialogs() override { qApp->removeEventFilter(this); }
    int Count() const { return count_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType() && className_ == watched->metaObject()->className())
            ++count_;
        return false;
    }

private:
    QString className_;
    int count_ = 0;
};

}  // namespace testsupport
