// The handlers of qcli's option table, one per option; each gets the
// arguments its option's shape took and carries the option out.
#pragma once

#include "qcli/option_table.h"

// The folder and file commands on the working folder.
OptionStep SelectFolderOption(QcliRun& run, const OptionCall& call);
OptionStep AddOption(QcliRun& run, const OptionCall& call);
OptionStep ExtractOption(QcliRun& run, const OptionCall& call);
OptionStep CreateFolderOption(QcliRun& run, const OptionCall& call);
OptionStep HideOption(QcliRun& run, const OptionCall& call);
OptionStep UnhideOption(QcliRun& run, const OptionCall& call);
OptionStep DeleteOption(QcliRun& run, const OptionCall& call);

// Settings of the image; each marks it modified so that the run saves it.
OptionStep LabelOption(QcliRun& run, const OptionCall& call);
OptionStep AddJolietOption(QcliRun& run, const OptionCall& call);
OptionStep RemoveJolietOption(QcliRun& run, const OptionCall& call);
OptionStep AddUdfOption(QcliRun& run, const OptionCall& call);
OptionStep UdfOnlyOption(QcliRun& run, const OptionCall& call);
OptionStep RemoveUdfOption(QcliRun& run, const OptionCall& call);
OptionStep AddRockRidgeOption(QcliRun& run, const OptionCall& call);
OptionStep RemoveRockRidgeOption(QcliRun& run, const OptionCall& call);
OptionStep AddHfsOption(QcliRun& run, const OptionCall& call);
OptionStep RemoveHfsOption(QcliRun& run, const OptionCall& call);
OptionStep AddHfsPlusOption(QcliRun& run, const OptionCall& call);
OptionStep RemoveHfsPlusOption(QcliRun& run, const OptionCall& call);
OptionStep IsoLevel1Option(QcliRun& run, const OptionCall& call);
OptionStep IsoLevel2Option(QcliRun& run, const OptionCall& call);
OptionStep IsoLevel3Option(QcliRun& run, const OptionCall& call);
OptionStep UpperCaseOption(QcliRun& run, const OptionCall& call);
OptionStep KeepCaseOption(QcliRun& run, const OptionCall& call);
OptionStep LowerCaseOption(QcliRun& run, const OptionCall& call);
OptionStep RemoveBootOption(QcliRun& run, const OptionCall& call);
OptionStep AddBootOption(QcliRun& run, const OptionCall& call);

// Answers given in advance to the overwrite query.
OptionStep AnswerAllYesOption(QcliRun& run, const OptionCall& call);
OptionStep AnswerAllNoOption(QcliRun& run, const OptionCall& call);

// Drives, discs, the virtual drive and conversion.
OptionStep ListDrivesOption(QcliRun& run, const OptionCall& call);
OptionStep BurnOption(QcliRun& run, const OptionCall& call);
OptionStep EraseAndBurnOption(QcliRun& run, const OptionCall& call);
OptionStep EraseOption(QcliRun& run, const OptionCall& call);
OptionStep ImageFromDiscOption(QcliRun& run, const OptionCall& call);
// -mnt, -umnt, -sdrv and -vlist.
OptionStep VirtualDriveOption(QcliRun& run, const OptionCall& call);
OptionStep ConvertOption(QcliRun& run, const OptionCall& call);
