/*
 * Turns the menu model into two texts: the menu as plain lines, and a script that prints the same
 * menu and acts on keys. The script is a loop of labels: start clears and prints, mainkey waits
 * for a key and jumps, label_0 shows the help page, and label_1 onward carry out the entries in
 * list order, each going back to start. BuildLoaderScript writes the start label, and
 * ComposeScriptBody the rest, which jumps back to it. Both texts are collected in Lines and mark
 * the default entry through EntryLine.
 */
#include "boot/multi_boot_script.h"

#include <cstdio>
#include <cstring>

#include "boot/multi_boot_image.h"

namespace {

struct KeyRow {
    const char* name;
    uint16_t code;
};

// Searched in this order; the first row whose code matches names the key.
constexpr KeyRow kBootKeyNames[] = {
    {"-", 0xBD},    {"=", 0xBB},     {",", 0xBC},     {".", 0xBE},     {"/", 0xBF},
    {"esc", 0x1B},  {"bs", 0x08},    {"tab", 0x09},   {"entr", 0x0D},  {"spc", 0x20},
    {"home", 0x24}, {"up", 0x26},    {"left", 0x25},  {"pgup", 0x21},  {"right", 0x27},
    {"end", 0x23},  {"down", 0x28},  {"pgdn", 0x22},  {"ins", 0x2D},   {"del", 0x2E},
    {"f1", 0x70},   {"f2", 0x71},    {"f3", 0x72},    {"f4", 0x73},    {"f5", 0x74},
    {"f6", 0x75},   {"f7", 0x76},    {"f8", 0x77},    {"f9", 0x78},    {"f10", 0x79},
    {"f11", 0x7A},  {"f12", 0x7B},   {"sf1", 0x2070}, {"sf2", 0x2071}, {"sf3", 0x2072},
    {"sf4", 0x2073}, {"sf5", 0x2074}, {"sf6", 0x2075}, {"sf7", 0x2076}, {"sf8", 0x2077},
    {"sf9", 0x2078}, {"sf10", 0x2079}, {"sf11", 0x207A}, {"sf12", 0x207B}, {"af1", 0x8070},
    {"af2", 0x8071}, {"af3", 0x8072}, {"af4", 0x8073}, {"af5", 0x8074}, {"af6", 0x8075},
    {"af7", 0x8076}, {"af8", 0x8077}, {"af9", 0x8078}, {"af10", 0x8079}, {"af11", 0x807A},
    {"af12", 0x807B},
};

constexpr const char* kDefaultMark = "                  * ";
constexpr const char* kPlainMark = "                    ";

class Lines {
public:
    void Add(const std::string& line = {}) { text_ += line + "\r\n"; }
    // The returned length counts the terminating zero: a single added line "a" is 3 bytes with its
    // line end, so 4 is returned.
    int Store(_bufferPtr<char>& out) {
        out.SetText(text_.c_str());
        return int(text_.size()) + 1;
    }

private:
    std::string text_;
};

// The default is recognised by address, so item must be the model's own entry and not a copy.
std::string EntryLine(const CorvinMultiBootImage& model, const _CORVIN_BOOT_ITEM& item) {
    return std::string(&item == model.DefaultItem ? kDefaultMark : kPlainMark) + item.Description.Text();
}

std::string KeyNameOr(uint16_t code, const char* fallback) {
    std::string name = fallback;
    GetBootKeyName(code, name);
    return name;
}

void ComposeScriptBody(const CorvinMultiBootImage& model, Lines& out) {
    const bool help = !model.HelpLines.empty();
    for (const std::string& line : model.HeaderLines) out.Add("print " + line);
    out.Add(help ? "print F1=Help" : "print");
    out.Add("print");
    out.Add("print");
    for (const auto& item : model.Items) out.Add("print " + EntryLine(model, *item));
    for (const char* line : {"print", "print Hit the key of choice:", "print", "print"}) out.Add(line);
    out.Add();
    out.Add(":mainkey");
    if (model.TimeoutEnabled == 1) {
        // A timeout of 20 and a default entry on key 1 give "getkey 20 1"; with no default entry
        // the key is esc.
        const std::string key = model.DefaultItem ? KeyNameOr(model.DefaultItem->HotKey, "esc") : "esc";
        out.Add("getkey " + std::to_string(model.TimeoutSeconds) + " " + key);
    } else {
        out.Add("getkey");
    }
    if (help) out.Add("onkey f1 goto label_0");
    // Labels count from 1 because label_0 is kept for the help page, even when there is none.
    for (size_t i = 0; i < model.Items.size(); ++i)
        out.Add("onkey " + KeyNameOr(model.Items[i]->HotKey, "a") + " goto label_" + std::to_string(i + 1));
    out.Add("goto mainkey");
    if (help) {
        out.Add(":label_0");
        out.Add("cls");
        for (const std::string& line : model.HelpLines) out.Add("print " + line);
        out.Add("getkey");
        out.Add("goto start");
    }
    for (size_t j = 0; j < model.Items.size(); ++j) {
        const _CORVIN_BOOT_ITEM& item = *model.Items[j];
        out.Add(":label_" + std::to_string(j + 1));
        out.Add(std::string("print ") + item.Description.Text());
        if (item.Kind == kBootItemReboot) {
            out.Add("reboot");
        } else if (item.Kind == kBootItemDrive) {
            char line[16];
            // Hexadecimal without a prefix: drive 0x80 gives "boot 80".
            std::snprintf(line, sizeof(line), "boot %x", unsigned(item.DriveNumber));
            out.Add(line);
        } else if (item.Kind == kBootItemImage) {
            out.Add("cd mboot");
            // The number is the entry's position among all entries, not among the images: for
            // image, drive, image the files are 0.bin and 2.bin. It has to match the names the
            // images get on the disc.
            out.Add("run " + std::to_string(j) + ".bin");
        }
        out.Add("getkey");
        out.Add("goto start");
    }
}

}  // namespace

bool GetBootKeyName(uint16_t keyCode, std::string& name) {
    // The table must be searched first: 0x70 is f1 there, but it is also the character p in the
    // test below.
    for (const KeyRow& row : kBootKeyNames) {
        if (row.code == keyCode) {
            name = row.name;
            return true;
        }
    }
    // Only the low byte counts here, so 0x41 and 0x2041 both give "a".
    char low = char(keyCode & 0xFF);
    if (low >= 'A' && low <= 'Z') low = char(low - 'A' + 'a');
    if ((low >= 'a' && low <= 'z') || (low >= '0' && low <= '9')) {
        name.assign(1, low);
        return true;
    }
    return false;
}

int CorvinMultiBootImage::BuildMenuText(_bufferPtr<char>& out, int& length) const {
    Lines text;
    for (const std::string& line : HeaderLines) text.Add(line);
    text.Add(HelpLines.empty() ? "" : "F1=Help");
    text.Add();
    text.Add();
    for (const auto& item : Items) text.Add(EntryLine(*this, *item));
    text.Add();
    text.Add("Hit the key of choice:");
    text.Add();
    text.Add();
    length = text.Store(out);
    return 0;
}

int CorvinMultiBootImage::BuildLoaderScript(_bufferPtr<char>& out, int& length, int flag) const {
    Lines text;
    // Any other flag leaves the text empty, with a length of 1.
    if (flag == 1) {
        text.Add(":start");
        text.Add("cls");
        ComposeScriptBody(*this, text);
        text.Add();
    }
    length = text.Store(out);
    return 0;
}
