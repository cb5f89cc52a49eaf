// The translation engine: a translation text parsed into a tree of named
// values, numbered strings with English defaults, and the application of a
// form's section to a live form.
//
// Parsing and the tree are plain C++; only TranslateForm touches Qt (it is
// defined in translate_form.cpp), so the parser builds and fuzzes without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class QObject;

// Limits of what a text may hold; a text past them does not load.
inline constexpr size_t kMaxTranslationLineLength = 4096;
// Sections open at once (through ":+" or a dotted path): keeps applying a text
// from exhausting the stack.
inline constexpr size_t kMaxSectionDepth = 64;

// A value as written: nothing yet, a text, a 32-bit integer or a double.
using CorvinMultiValue = std::variant<std::monostate, std::string, int32_t, double>;

// One named value of a section.
class CorvinMultiProperty {
public:
    explicit CorvinMultiProperty(std::string name, bool isSection = false)
        : name_(std::move(name)), isSection_(isSection) {}
    virtual ~CorvinMultiProperty() = default;
    CorvinMultiProperty(const CorvinMultiProperty&) = delete;
    CorvinMultiProperty& operator=(const CorvinMultiProperty&) = delete;

    const std::string& Name() const { return name_; }
    bool IsSection() const { return isSection_; }
    const CorvinMultiValue& Value() const { return value_; }
    void SetValue(CorvinMultiValue value) { value_ = std::move(value); }
    // The value as text: integers and doubles in decimal, nothing as "".
    std::string ValueText() const;

private:
    std::string name_;
    bool isSection_;
    CorvinMultiValue value_;
};

// A named section: its children in the order the text first names them.
class CorvinMultiObj : public CorvinMultiProperty {
public:
    explicit CorvinMultiObj(std::string name) : CorvinMultiProperty(std::move(name), true) {}

    // The child named exactly name (case-sensitive), or null.
    CorvinMultiProperty* FindChild(std::string_view name) const;
    const std::vector<std::unique_ptr<CorvinMultiProperty>>& Children() const { return children_; }
    CorvinMultiProperty* Append(std::unique_ptr<CorvinMultiProperty> child);
    void ClearChildren() { children_.clear(); }
    // A section named "Columns" addresses the columns of a list view by number.
    virtual bool IsColumns() const { return false; }

private:
    std::vector<std::unique_ptr<CorvinMultiProperty>> children_;
};

class CorvinMultiColumns : public CorvinMultiObj {
public:
    CorvinMultiColumns() : CorvinMultiObj("Columns") {}
    bool IsColumns() const override { return true; }
};

class CorvinMultiLanguage {
public:
    // Replaces the whole tree by the content of text (up to its first NUL).
    // False, with the tree emptied, when a line is too long or breaks the format.
    bool Load(std::string_view text);
    // Applies the top-level section named like form's objectName to it. False,
    // with nothing changed, when there is no such section.
    bool TranslateForm(QObject* form) const;
    // Entry id of the strings section as text; englishDefault when no strings
    // section is loaded or it has no such entry.
    std::string GetString(std::string_view id, std::string_view englishDefault) const;
    void Clear();

    bool IsLoaded() const { return !root_.Children().empty(); }
    const CorvinMultiObj& Root() const { return root_; }

private:
    CorvinMultiObj root_{""};
    const CorvinMultiObj* strings_ = nullptr;
};
