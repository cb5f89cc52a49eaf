// A CUE sheet and its BIN replaced so that whoever opens the sheet finds the
// old pair or the new one, never new data under the old sheet: the BIN is
// renamed into a name the sheet there does not name, the sheet (naming it)
// is renamed last, and only then does the old BIN go. When the sheet there
// names the target's own BIN, the new data take a spare name first and the
// target's name afterwards, through a second switch of the sheet.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "byteio/engine_error.h"
#include "imagemodel/staged_output.h"
#include "platform/signal_cleanup.h"


// The ".bin" beside a sheet: the extension of its file name replaced.
std::string BinBesideSheet(const std::string& cuePath);
// A sheet so named would be its own data.
bool EndsWithBin(const std::string& path);

// Where the new data go while the sheet at cuePath names binPath.
std::string SpareBinName(const std::string& binPath);

// The sheet's text for a BIN at binPath (the path as the target was given).
using SheetFor = std::function<std::string(const std::string& binPath)>;

class CueBinPair {
public:
    CueBinPair(std::string binPath, std::string cuePath);
    ~CueBinPair();
    CueBinPair(const CueBinPair&) = delete;
    CueBinPair& operator=(const CueBinPair&) = delete;

    // Prepares the data output (under a temporary name beside its place).
    // False, with nothing written, also when the sheet there or a BIN name
    // cannot be looked at: which names the pair may take is not known then.
    bool Create();
    // Why Create failed: kErrSpareBinInTheWay when the spare name holds
    // something other than a plain file, else as the data output tells
    // (otherwise for a look that failed, CreateErrno then its reason).
    EngineErrorCode CreateFailure(EngineErrorCode otherwise) const;
    // The name in the way (the spare, or the link not followed), else empty.
    const std::string& RefusedName() const;
    int CreateErrno() const;
    StagedOutput& Data() { return *data_; }
    // The data renamed into place, then the sheet; the old BIN swept. 0 or
    // the engine code of the failure, Reason then the system's reason
    // (errno) when one is known. A failure leaves the old pair (nothing for
    // a new one), or the new one, with the sheet naming the spare as the
    // data's only name (which the next Commit to these names repairs): a
    // step that failed after a rename (the folder's sync, or the look that
    // the rename gave the name) takes back the data no sheet names or
    // finishes the switch. A sheet never names a file whose data have a
    // second name that looks like a leftover. The new BIN keeps the
    // permission bits of the BIN the sheet there named. A stop signal
    // (SIGINT, SIGTERM, SIGHUP) leaves the old pair or the new one too: the
    // switch holds them back, on this thread and on the others, and a
    // second one that ends the run at once removes only data no sheet names:
    // the new data go unless the sheet naming them was renamed into place,
    // the old data only once it was, which the handler settles itself when
    // it lands during that rename.
    EngineErrorCode Commit(const SheetFor& sheetFor);
    int Reason() const { return reason_; }

private:
    // The one name of the pair's data that the stop signals' handler
    // removes (platform::RemoveOnSignal), while no sheet names its data.
    class DropOnSignal {
    public:
        DropOnSignal() = default;
        ~DropOnSignal() { Clear(); }
        DropOnSignal(const DropOnSignal&) = delete;
        DropOnSignal& operator=(const DropOnSignal&) = delete;
        void Set(int folder, const std::string& name);
        // The name goes only while the staged sheet's rename has not been
        // made (the handler settles a rename under way), and with data, only
        // while it holds them: it may be set before a rename gives it them.
        void SetUnlessSheetRenamed(int folder, const std::string& name, const platform::FileIdentity* data,
                                   const StagedOutput& sheet, const platform::FileIdentity& sheetFile);
        // The name goes only once the staged sheet's rename was made.
        void SetOnceSheetRenamed(int folder, const std::string& name, const StagedOutput& sheet,
                                 const platform::FileIdentity& sheetFile);
        void Clear();

    private:
        void SetByRename(int folder, const std::string& name, const platform::FileIdentity* data,
                         const StagedOutput& sheet, const platform::FileIdentity& sheetFile, bool goesIfRenamed);

        int slot_ = -1;
    };

    bool LookFailed();
    EngineErrorCode Failed(EngineErrorCode code, int reason);
    // The sheet's text written and synced under a temporary name.
    EngineErrorCode StageSheet(StagedOutput& sheet, const std::string& text);
    // The renames once every file is written: the data under the target's
    // BIN name, then the sheet; or the data under the spare, the sheet naming
    // it, then the target's BIN name taken back.
    EngineErrorCode Switch(StagedOutput& sheet);
    EngineErrorCode SwitchViaSpare(StagedOutput& sheet, StagedOutput& spareSheet);
    // After the switch to the spare: the target's BIN name is taken back.
    EngineErrorCode TakeTargetName(StagedOutput& sheet);
    // Once the sheet names the new data: the data only the old sheet named
    // removed (under the target's BIN name when the new data took the spare,
    // else under the spare an earlier run left).
    EngineErrorCode DropOldData(bool viaSpare);

    std::string binPath_, cuePath_, dataPath_;
    // What the sheet at cuePath named before: the target's BIN, its spare.
    bool namesBin_ = false, namesSpare_ = false;
    // Looked at before the switch: the old data under the target's BIN name
    // go (and the name is taken back), the data under the spare go.
    bool takeBin_ = false, dropSpare_ = false;
    std::unique_ptr<StagedOutput> data_;
    // The staged files as the switch began: the data, the sheet naming the
    // target's BIN, the sheet naming the spare.
    platform::FileIdentity dataFile_, sheetFile_, spareSheetFile_;
    std::string spareInTheWay_;
    int lookErrno_ = 0;
    int reason_ = 0;
    // Declared after data_, whose folder their entries name: let go first.
    // The new data's name while no sheet names them, and the name of the
    // old data (or of a second name of the new) that goes once a sheet
    // naming other data is in place.
    DropOnSignal orphan_, oldData_;
};
