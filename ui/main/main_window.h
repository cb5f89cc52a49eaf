// Quarnell's main window. It owns the language object that every form and
// message of the program takes its texts from.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <string>
#include <string_view>
#include <vector>

#include "ui/language/multi_language.h"

class QAction;
class QActionGroup;

class TISOMakerForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TISOMakerForm(QWidget* parent = nullptr);

    const CorvinMultiLanguage& Language() const { return language_; }
    // Numbered string id ("27") of the current language, or englishDefault.
    QString String(const char* id, const char* englishDefault) const;

    // Windows that re-translate with the main window, in the order opened.
    void AddSearchWindow(QWidget* window);

    // Loads the language of that name (any case) and re-translates; false when
    // no row has that name or its text does not load.
    bool LoadLanguageByName(std::string_view name);
    // Loads a translation text as stored (8-bit, or UTF-16LE after FF FE) and
    // applies it to this window and its search windows. A text that does not
    // load is reported in a box; the forms keep their texts.
    bool ApplyLanguageText(std::string_view bytes);
    void LanguageItemClick(QAction* item);

    // The stored language name; false when there is none (the key is made).
    static bool ReadLanguageSetting(std::string& name);
    static void WriteLanguageSetting(std::string_view name);

private:
    void BuildLanguageMenu();
    void TranslateHelpClick();
    bool LoadLanguageRow(size_t row);

    CorvinMultiLanguage language_;
    std::vector<QPointer<QWidget>> searchWindows_;
    std::vector<QAction*> languageItems_;
    QActionGroup* languageGroup_ = nullptr;
    size_t checkedRow_ = 0;  // the language in force
};
