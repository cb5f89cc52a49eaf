#include "ui/main/main_window.h"

#include <QWidget>

#include "ui/main/main_menu.h"

TISOMakerForm::TISOMakerForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName("ISOMakerForm");
    setWindowTitle("Quarnell Maker");
    resize(800, 600);
    auto* central = new QWidget(this);
    central->setObjectName("ISOViewerGroup");
    setCentralWidget(central);
    BuildMainMenu(*this);

    BuildLanguageMenu();
    std::string stored;
    if (ReadLanguageSetting(stored)) (void)LoadLanguageByName(stored);
    setWindowTitle(String("1", "Quarnell Maker - New image file"));
}

QString TISOMakerForm::String(const char* id, const char* englishDefault) const {
    return QString::fromStdString(language_.GetString(id, englishDefault ? englishDefault : ""));
}

void TISOMakerForm::AddSearchWindow(QWidget* window) {
    if (window) searchWindows_.emplace_back(window);
}
