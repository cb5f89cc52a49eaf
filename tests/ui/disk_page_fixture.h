// The disk-image page tests' window and volumes: FAT images made by mkfs.fat
// and filled by mcopy (long, non-ASCII and hidden names), opened through the
// window's open command, and what the page shows of them as "a/b" paths, to
// set against mdir and fls.
#pragma once

#include <QLabel>

#include <gtest/gtest.h>

#include <strings.h>

#include <filesystem>
#include <set>
#include <string>

#include "document/disk_image_document.h"
#include "tests/boot/fat_image_fixtures.h"
#include "tests/marlow/fs/fat_fixtures.h"
#include "tests/support/fixtures.h"
#include "ui/main/disk_page.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_page_views.h"
#include "ui/main/iso_tree_model.h"
#include "ui/main/main_window.h"

namespace diskpagetest {

namespace fs = std::filesystem;

// The files every volume starts with; "Hidden file.txt" and "HIDDIR" are
// marked hidden by mattrib.
inline void MakeVolumeSource(const fs::path& src) {
    fs::create_directories(src / "docs" / "inner");
    fs::create_directories(src / "HIDDIR");
    fs::create_directories(src / "empty");
    testsupport::WriteTextFile(src / "readme.txt", std::string(1500, 'r'));
    testsupport::WriteTextFile(src / "A rather long file name.text", "long\n");
    testsupport::WriteTextFile(src / "na\xC3\xAFve caf\xC3\xA9.txt", "accents\n");
    testsupport::WriteTextFile(src / "Hidden file.txt", "hidden\n");
    testsupport::WriteTextFile(src / "docs" / "a.txt", "alpha\n");
    testsupport::WriteTextFile(src / "docs" / "inner" / "deep.bin", testsupport::PatternBytes(70000, 3));
    testsupport::WriteTextFile(src / "HIDDIR" / "inside.txt", "inside\n");
}

// mkfs.fat -F type of kib KiB filled with MakeVolumeSource; empty on failure.
inline fs::path MakeVolume(const fs::path& dir, const std::string& name, int type, uint64_t kib) {
    if (!testsupport::RequireTool("mkfs.fat") || !testsupport::RequireTool("mcopy")) return {};
    const fs::path src = dir / (name + "-src"), image = dir / name;
    MakeVolumeSource(src);
    if (!fattest::MakeFat(image, type, "", kib, src)) return {};
    fattest::Mtools(image, "mattrib", "+h ::/Hidden\\ file.txt");
    fattest::Mtools(image, "mattrib", "+h ::/HIDDIR");
    return image;
}

// "a/b" of an image path "\a\b".
inline std::string SlashPath(const std::string& imagePath) {
    std::string path = imagePath.substr(imagePath.find_first_not_of('\\'));
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

struct DiskWindow {
    testsupport::ScratchDir dir;
    TISOMakerForm window;
    DiskPage& page = window.DiskView();

    DiskWindow() { window.show(); }

    bool Open(const fs::path& image) { return window.OpenImageQuietly(QString::fromStdString(image.string())) == kErrSuccess; }
    IsoListModel& List() { return page.ListModel(); }
    // The row of a name in any case: mcopy may keep a short name in capitals.
    int Row(const std::string& name) {
        for (int row = 0; row < List().rowCount(); ++row)
            if (strcasecmp(List().Entry(row)->name.c_str(), name.c_str()) == 0) return row;
        return -1;
    }
    void Select(std::initializer_list<const char*> names) {
        page.ListView()->clearSelection();
        for (const char* name : names)
            page.ListView()->selectionModel()->select(List().index(Row(name), 0),
                                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QString Panel(int panel) { return window.findChild<QLabel*>(QString("StatusPanel%1").arg(panel))->text(); }

    // Every node the page shows: the tree's folders walked, each shown in
    // the list, its rows taken.
    std::set<std::string> ShownPaths() {
        std::set<std::string> paths;
        std::vector<QModelIndex> pending{page.TreeModel().IndexOf("\\")};
        while (!pending.empty()) {
            const QModelIndex item = pending.back();
            pending.pop_back();
            for (int row = 0; row < page.TreeModel().rowCount(item); ++row)
                pending.push_back(page.TreeModel().index(row, 0, item));
            page.ShowDiskImageFolder(page.TreeModel().PathOf(item));
            for (int row = 0; row < List().rowCount(); ++row) paths.insert(SlashPath(List().Entry(row)->path));
        }
        page.ShowDiskImageFolder("\\");
        return paths;
    }
};

}  // namespace diskpagetest
