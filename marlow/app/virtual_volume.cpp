#include "marlow/app/virtual_volume.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "marlow/app/dialog_parts.h"
#include "marlow/app/drive_list.h"
#include "marlow/app/language_forms.h"
#include "marlow/app/window_helpers.h"
#include "marlow/devices/device_manager.h"
#include "marlow/devices/storage_view.h"
#include "marlow/base/messages.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr int64_t kUnitBytes[] = {0, 1024, 1024 * 1024, 1024 * 1024 * 1024};


QComboBox* UnitBox(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->addItems({QStringLiteral("Sector"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB")});
    return box;
}

bool ReadInt64(const QLineEdit* edit, int64_t& value) {
    bool ok = false;
    value = edit->text().trimmed().toLongLong(&ok);
    return ok;
}

void InvalidInput(QMessageBox::Icon icon) { ShowMessageBox(GetMessageText(133), "", icon); }

}  // namespace

bool ToSectors(int unit, int32_t sectorSize, int64_t value, int64_t& sectors) {
    if (unit == kUnitSector) {
        sectors = value;
        return true;
    }
    if (unit < kUnitKb || unit > kUnitGb || sectorSize <= 0) return false;
    int64_t bytes = 0;
    if (__builtin_mul_overflow(value, kUnitBytes[unit], &bytes)) return false;
    sectors = bytes / sectorSize;
    return true;
}

TfmCreateVirtualVolume::TfmCreateVirtualVolume(QWidget* owner, TDeviceManager& manager, TStorage* preselect,
                                               bool withVolumes)
    : QDialog(owner) {
    setObjectName(QStringLiteral("fmCreateVirtualVolume"));
    setWindowTitle(QStringLiteral("Map Virtual Volume"));
    cbSourceDrive = new QComboBox(this);
    cbSourceDrive->setObjectName(QStringLiteral("cbSourceDrive"));
    QLabel* link = LinkLabel(this, "lbDriveProperties", QStringLiteral("Drive Properties >>"));
    link->setProperty("tag", 10005);
    edFirstSector = new QLineEdit(QStringLiteral("0"), this);
    edFirstSector->setObjectName(QStringLiteral("edFirstSector"));
    cbFirstSizeIn = UnitBox(this, "cbFirstSizeIn");
    edVolumeSize = new QLineEdit(QStringLiteral("0"), this);
    edVolumeSize->setObjectName(QStringLiteral("edVolumeSize"));
    cbSizeIn = UnitBox(this, "cbSizeIn");
    btMax = TaggedButton(this, "btMax", "< Max", 10006);
    edDIskName = new QLineEdit(QStringLiteral("Virtual Partition"), this);
    edDIskName->setObjectName(QStringLiteral("edDIskName"));
    btOk = TaggedButton(this, "btOk", "Ok", 10007);
    btOk->setDefault(true);
    QPushButton* cancel = TaggedButton(this, "btCancel", "Cancel", 10008);
    QPushButton* help = TaggedButton(this, "btHelp", "Help", 10009);

    auto* form = new QFormLayout;
    auto label = [this](const char* text, int tag) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setProperty("tag", tag);
        return l;
    };
    auto* source = new QHBoxLayout;
    source->addWidget(cbSourceDrive, 1);
    source->addWidget(link);
    form->addRow(label("Source drive", 10001), source);
    auto* first = new QHBoxLayout;
    first->addWidget(edFirstSector, 1);
    first->addWidget(cbFirstSizeIn);
    form->addRow(label("Start of volume", 10002), first);
    auto* size = new QHBoxLayout;
    size->addWidget(edVolumeSize, 1);
    size->addWidget(cbSizeIn);
    size->addWidget(btMax);
    form->addRow(label("Volume size", 10003), size);
    form->addRow(label("Volume caption", 10004), edDIskName);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btOk);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(link, &QLabel::linkActivated, this, [this] {
        if (OnDriveProperties && Storage()) OnDriveProperties(Storage());
    });
    connect(btMax, &QPushButton::clicked, this, [this] { MaxClick(); });
    connect(btOk, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    FillSources(manager, preselect, withVolumes);
    FinishForm(this);
}

void TfmCreateVirtualVolume::FillSources(TDeviceManager& manager, TStorage* preselect, bool withVolumes) {
    auto add = [this, &manager](TStorage* storage, const QString& format) {
        cbSourceDrive->addItem(format.arg(DriveListName(manager, storage),
                                          QString::fromStdString(SizeToText(storage->ByteSize))),
                               QVariant::fromValue(static_cast<void*>(storage)));
    };
    for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
        TDevice* device = manager.Device(i);
        if (!device) continue;
        if (!withVolumes &&
            (device->StorageType == stFloppy || device->StorageType == stEmptyHardDriveForPartition))
            continue;
        add(device, QStringLiteral("%1 %2"));
        if (!withVolumes) continue;
        for (int32_t p = 0; p < device->PartitionCount(); ++p)
            if (TStorage* partition = DevicePartition(*device, p)) add(partition, QStringLiteral("  %1 %2"));
    }
    const int at = cbSourceDrive->findData(QVariant::fromValue(static_cast<void*>(preselect)));
    cbSourceDrive->setCurrentIndex(at >= 0 ? at : (cbSourceDrive->count() > 0 ? 0 : -1));
}

TStorage* TfmCreateVirtualVolume::Storage() const {
    return static_cast<TStorage*>(cbSourceDrive->currentData().value<void*>());
}

QString TfmCreateVirtualVolume::Caption() const { return edDIskName->text(); }

void TfmCreateVirtualVolume::MaxClick() {
    TStorage* storage = Storage();
    if (!storage) return;
    int64_t first = 0;
    if (!ReadInt64(edFirstSector, first) || !ToSectors(cbFirstSizeIn->currentIndex(), storage->SectorSize, first, first)) {
        InvalidInput(QMessageBox::Critical);
        edFirstSector->setFocus();
        return;
    }
    edVolumeSize->setText(QString::number(storage->SectorCount - first));
    cbSizeIn->setCurrentIndex(kUnitSector);
}

void TfmCreateVirtualVolume::OkClick() {
    TStorage* storage = Storage();
    if (!storage) return;
    int64_t first = 0;
    int64_t size = 0;
    if (!ReadInt64(edFirstSector, first) || !ReadInt64(edVolumeSize, size)) {
        InvalidInput(QMessageBox::Information);
        return;
    }
    if (!ToSectors(cbFirstSizeIn->currentIndex(), storage->SectorSize, first, first) ||
        !ToSectors(cbSizeIn->currentIndex(), storage->SectorSize, size, size) || first < 0 || size < 1) {
        InvalidInput(QMessageBox::Critical);
        return;
    }
    firstSector_ = first;
    sectorCount_ = size;
    accept();
}
