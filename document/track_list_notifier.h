// The observer list the track-list documents share.
#pragma once

#include <algorithm>
#include <vector>

#include "document/track_list_observer.h"

// Holds plain pointers and owns none of them, so an observer has to be removed before it is
// destroyed. Null and repeated additions are ignored, which keeps it to one call per event.
class TrackListNotifier {
public:
    void Add(TrackListObserver* observer) {
        if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
            observers_.push_back(observer);
    }
    void Remove(TrackListObserver* observer) { std::erase(observers_, observer); }

    // The round runs over the list as it stood at the start; an observer added meanwhile hears the
    // next event first.
    void TracksChanged() const {
        for (TrackListObserver* o : Copy()) o->TracksChanged();
    }
    void ModifiedChanged(bool modified) const {
        for (TrackListObserver* o : Copy()) o->ModifiedChanged(modified);
    }
    void DocumentReset() const {
        for (TrackListObserver* o : Copy()) o->DocumentReset();
    }

private:
    // An observer may remove itself while it is told.
    std::vector<TrackListObserver*> Copy() const { return observers_; }
    std::vector<TrackListObserver*> observers_;
};
