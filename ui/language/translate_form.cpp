// Applying a parsed translation text to live Qt objects. Names in the text are
// the forms' component names, which Qt objects carry as objectName; they match
// without regard to case, so a text written against a name in other letters
// still finds it. Properties are only ever set when the object
// declares them and the value converts: a text never creates a dynamic
// property or reaches an object it does not name.
#include <cctype>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QMetaProperty>
#include <QObject>
#include <QVariant>
#include <QWidget>

#include "ui/language/multi_language.h"
#include "ui/language/translate_form.h"

namespace {

QVariant ToVariant(const CorvinMultiValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return QString::fromStdString(*text);
    if (const auto* number = std::get_if<int32_t>(&value)) return *number;
    if (const auto* real = std::get_if<double>(&value)) return *real;
    return {};
}

// Sets the property the object declares under name; false when it has none,
// cannot write it, or the value does not convert to its type.
bool WriteDeclared(QObject* target, const char* name, const QVariant& value) {
    const QMetaObject* meta = target->metaObject();
    const int index = meta->indexOfProperty(name);
    if (index < 0) return false;
    const QMetaProperty property = meta->property(index);
    if (!property.isWritable() || qstrcmp(property.name(), "objectName") == 0) return false;
    QVariant converted = value;
    if (!converted.convert(property.metaType())) return false;
    return property.write(target, converted);
}

bool ApplySize(QObject* target, bool width, const QVariant& value) {
    auto* widget = qobject_cast<QWidget*>(target);
    bool ok = false;
    const int size = value.toInt(&ok);
    if (!widget || !ok || size < 0 || size > QWIDGETSIZE_MAX) return false;
    if (width) widget->resize(size, widget->height());
    else widget->resize(widget->width(), size);
    return true;
}

// Property names of the texts mapped onto Qt's: a caption is a control's text,
// a menu's or group's title or a window's title; a hint is both tool tip and
// status tip.
bool ApplyProperty(QObject* target, const CorvinMultiProperty& property) {
    const QVariant value = ToVariant(property.Value());
    if (!value.isValid()) return false;
    const std::string& name = property.Name();
    if (name == "Caption") {
        // A menu is a window of its own too, so its title goes first.
        if (WriteDeclared(target, "text", value) || WriteDeclared(target, "title", value)) return true;
        auto* widget = qobject_cast<QWidget*>(target);
        return widget && widget->isWindow() && WriteDeclared(target, "windowTitle", value);
    }
    if (name == "Hint") {
        const bool tip = WriteDeclared(target, "toolTip", value);
        const bool status = WriteDeclared(target, "statusTip", value);
        return tip || status;
    }
    if (name == "Width" || name == "Height") return ApplySize(target, name == "Width", value);
    if (WriteDeclared(target, name.c_str(), value)) return true;
    std::string lowered = name;
    lowered[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowered[0])));
    return lowered != name && WriteDeclared(target, lowered.c_str(), value);
}

bool IsWholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

void ApplySection(const CorvinMultiObj& section, QObject* target);

// Header captions by column number through the view's model; numbers past the
// model's columns and other names are skipped.
void ApplyColumns(const CorvinMultiObj& columns, QAbstractItemView* view) {
    QAbstractItemModel* model = view->model();
    if (!model) return;
    for (const auto& child : columns.Children()) {
        if (!child->IsSection() || !IsWholeNumber(child->Name())) continue;
        const int column = std::stoi(child->Name());
        if (column >= model->columnCount()) continue;
        const auto& numbered = static_cast<const CorvinMultiObj&>(*child);
        for (const auto& property : numbered.Children())
            if (!property->IsSection() && property->Name() == "Caption")
                model->setHeaderData(column, Qt::Horizontal, ToVariant(property->Value()));
    }
}

void ApplySection(const CorvinMultiObj& section, QObject* target) {
    for (const auto& child : section.Children()) {
        if (!child->IsSection()) {
            (void)ApplyProperty(target, *child);
            continue;
        }
        const auto& inner = static_cast<const CorvinMultiObj&>(*child);
        if (QObject* named = FindComponent(target, inner.Name())) {
            ApplySection(inner, named);
        } else if (inner.IsColumns()) {
            if (auto* view = qobject_cast<QAbstractItemView*>(target)) ApplyColumns(inner, view);
        }
    }
}

}  // namespace

QObject* FindComponent(QObject* within, const std::string& name) {
    const QString wanted = QString::fromStdString(name);
    for (QObject* child : within->findChildren<QObject*>())
        if (child->objectName().compare(wanted, Qt::CaseInsensitive) == 0) return child;
    return nullptr;
}

bool CorvinMultiLanguage::TranslateForm(QObject* form) const {
    if (!form) return false;
    const CorvinMultiProperty* entry = root_.FindChild(form->objectName().toStdString());
    if (!entry || !entry->IsSection()) return false;
    ApplySection(static_cast<const CorvinMultiObj&>(*entry), form);
    return true;
}
