// The Tools menu's conversion and floppy commands.
#include <QAction>

#include "ui/dialogs/convert_tools.h"
#include "ui/main/main_window.h"
#include "ui/main/web_links.h"
#include "ui/main/window_prompts.h"

namespace {

// The image open dialog's filter, which the any-format converters offer.
constexpr const char* kImageOpenFilter =
    "All CD/DVD Image files|*.iso;*.bin;*.IMG;*.nrg;*.cif;*.ccd;*.vcd;*.fcd;*.mdf;*.bwt;*.mds;*.tao;*.dao;*.cdi;"
    "*.vcd;*.lcd;*.vaporCD;*.VC4;*.NCD;*.GCD;*.GI;*.P01;*.MD1;*.xa;*.C2D;*.pdi;*.ima;*.cue;*.dmg;*.uif;*.daa;*.gbi|"
    "VCD/SVCD image files(*.cue)|*.cue|Audio CD Image(*.cue)|*.cue|"
    "Disk Image files(*.flp,*.ima,*.bif,*.wbt,*.img;*.dmg)|*.flp;*.ima;*.bif;*.wbt;*.img;*.dmg|All Files(*.*)|*.*";

struct ConverterItem {
    const char* name;
    SimpleConversion kind;
};

// Each row ties a menu action's object name to the conversion it starts. The names must match the
// window's actions exactly, since BuildToolsItems finds them by name.
constexpr ConverterItem kConverterItems[] = {
    {"ISOtoBIN1", SimpleConversion::IsoToBin},
    {"BINtoISO1", SimpleConversion::BinToIso},
    {"Otherformatconvert1", SimpleConversion::AnyToIso},
    {"AnyformattoBIN1", SimpleConversion::AnyToBin},
};

}  // namespace

// Enables the Tools actions and connects them to their dialogs. An action the window lacks is
// skipped without a message, so a misspelt name shows only as an item that does nothing. Call it
// once per window: a second call would connect the lambdas again, and one click would then open
// the dialog twice.
void TISOMakerForm::BuildToolsItems() {
    const auto bind = [this](const char* name, auto command) {
        if (QAction* item = findChild<QAction*>(name)) {
            item->setEnabled(true);
            connect(item, &QAction::triggered, this, command);
        }
    };
    bind("CDDVDImageConversion1",
         [this] { RunConvertDialog(this, language_, prompts_.get(), ReadWebLink("fcLabel1")); });
    // The row's kind is copied into the lambda, which runs long after this loop has ended.
    for (const ConverterItem& row : kConverterItems)
        bind(row.name, [this, kind = row.kind] {
            RunSimpleConverter(this, language_, kind, prompts_.get(), kImageOpenFilter);
        });
    // Two menu items and a tool button share one command.
    for (const char* name : {"MakeBootImageFromDisk1", "MakeFloppyDiskImage1", "MakeBootToolButton"})
        bind(name, [this] { RunMakeBootImage(this, language_); });
    bind("WriteFloppyDiskImage1", [this] { RunWriteFloppyImage(this, language_); });
}
