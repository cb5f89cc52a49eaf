// The "Mount disk image" dialog: the path of an image, chosen from the
// recently mounted ones ("KnowImages") or by browsing.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>

class QComboBox;
class QPushButton;

inline constexpr int kKnownImagesKept = 20;

// The list after mounting a path: a new path goes to the top; a known one
// keeps the order.
QStringList WithKnownImage(QStringList list, const QString& path);

class TfmConnectImage : public QDialog {
public:
    explicit TfmConnectImage(QWidget* owner);
    QString GetImageName() const;
    // The file chooser; tests replace it.
    std::function<QString()> OnBrowse;

    QComboBox* cbImageName;
    QPushButton* btMount;

private:
    void Browse();
    void Mount();
};
