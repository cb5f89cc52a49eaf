// What a view of a track-list document (a Video CD, an audio CD) is told:
// the tracks changed (added, removed, moved, a pause set), the modified flag
// changed, or the whole document was replaced. Called on the thread that
// made the change, after it; a scan job's additions are told once the job
// has ended, on the thread that waited for it.
#pragma once

class TrackListObserver {
public:
    virtual ~TrackListObserver() = default;
    virtual void TracksChanged() {}
    virtual void ModifiedChanged(bool modified) { (void)modified; }
    virtual void DocumentReset() {}
};
