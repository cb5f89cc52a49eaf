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

    // Prepares the data output (under a temporary name beside its place).
    bool Create();
    // Why Create failed: kErrSpareBinInTheWay when the spare name holds
    // something other than a plain file, else as the data output tells.
    EngineErrorCode CreateFailure(EngineErrorCode otherwise) const;
    // The name in the way (the spare, or the link not followed), else empty.
    const std::string& RefusedName() const;
    int CreateErrno() const { return spareInTheWay_.empty() ? data_->CreateErrno() : 0; }
    StagedOutput& Data() { return *data_; }
    // The data renamed into place, then the sheet; the old BIN swept. 0 or
    // the engine code of the failure, Reason then the system's reason
    // (errno) when one is known. A failure leaves the old pair (nothing for
    // a new one), or the new one, with the sheet naming the spare as the
    // data's only name (which the next Commit to these names repairs): a
    // step that failed after a rename, at the folder's sync, takes back the
    // data no sheet names or finishes the switch. A sheet never names a
    // file whose data have a second name that looks like a leftover.
    EngineErrorCode Commit(const SheetFor& sheetFor);
    int Reason() const { return reason_; }

private:
    EngineErrorCode Failed(EngineErrorCode code, int reason);
    // The sheet's text written and synced under a temporary name.
    EngineErrorCode StageSheet(StagedOutput& sheet, const std::string& text);
    // After the switch to the spare: the target's BIN name is taken back.
    EngineErrorCode TakeTargetName(StagedOutput& sheet);
    // A plain file that no sheet names any more removed (a name in the
    // data's folder).
    EngineErrorCode RemoveLeftover(const std::string& name);
    // Once the sheet names the new data: the data only the old sheet named
    // removed (under the target's BIN name when the new data took the spare,
    // else under the spare an earlier run left).
    EngineErrorCode DropOldData(bool viaSpare);

    std::string binPath_, cuePath_, dataPath_;
    // What the sheet at cuePath named before: the target's BIN, its spare.
    bool namesBin_ = false, namesSpare_ = false;
    std::unique_ptr<StagedOutput> data_;
    std::string spareInTheWay_;
    int reason_ = 0;
};
