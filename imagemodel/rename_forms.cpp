#include "imagemodel/rename_forms.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <unordered_set>
#include <utility>

#include "imagemodel/hfs_tree_writer.h"
#include "imagemodel/joliet_entries.h"
#include "imagemodel/joliet_membership.h"
#include "imagemodel/node_object.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/tree_beside.h"
#include "imagemodel/writer_orders.h"
#include "platform/text_codec.h"
#include "volumefs/hfs_names.h"

namespace {

// Names a name cut to the volume's limit is related to by its start.
constexpr size_t kMaxLeadTries = 64;

// A name as the volume holds it, a unit each: Mac Roman bytes for HFS,
// UTF-16 units for HFS+.
using Form = std::u16string;

size_t LimitOf(RenamingVolume volume) {
    return volume == RenamingVolume::kHfs ? volumefs::kMaxHFSNameBytes : volumefs::kMaxHFSPlusNameUnits;
}

Form FormOf(RenamingVolume volume, std::string_view name) {
    if (volume == RenamingVolume::kHfsPlus) return volumefs::TextToHFSPlusUnits(name);
    const std::string bytes = HFSNameAsWritten(name);
    Form form;
    for (char ch : bytes) form += static_cast<char16_t>(static_cast<unsigned char>(ch));
    return form;
}

std::string Narrow(const Form& form) {
    std::string bytes;
    for (char16_t unit : form) bytes += static_cast<char>(unit & 0xFF);
    return bytes;
}

// Two forms with equal keys are one name to the volume.
Form KeyOf(RenamingVolume volume, const Form& form) {
    if (volume == RenamingVolume::kHfsPlus) return volumefs::HFSPlusNameKey(form);
    const std::string key = volumefs::HFSNameKey(Narrow(form));
    return Form(key.begin(), key.end());
}

int CompareForms(RenamingVolume volume, const Form& a, const Form& b) {
    return volume == RenamingVolume::kHfsPlus ? volumefs::CompareHFSPlusNames(a, b)
                                              : volumefs::CompareHFSNames(Narrow(a), Narrow(b));
}

Form Units(const std::string& ascii) { return Form(ascii.begin(), ascii.end()); }

// The names a writer may have made `name` from by its mark: without one
// trailing '_', without a trailing "_N" or "#N".
std::vector<std::string_view> UnmarkedNames(std::string_view name) {
    std::vector<std::string_view> from;
    if (name.size() >= 2 && name.back() == '_') from.push_back(name.substr(0, name.size() - 1));
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    if (digits < name.size() && digits >= 2 && (name[digits - 1] == '_' || name[digits - 1] == '#'))
        from.push_back(name.substr(0, digits - 1));
    return from;
}

// The start a writer kept of a name it cut to make room for its mark ("_N"
// or "#N", after the name or before its extension); empty for none.
std::string_view CutLead(std::string_view name) {
    const auto before = [&](size_t stop) -> std::string_view {
        size_t end = stop;
        while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') --end;
        if (end == stop || end < 2 || (name[end - 1] != '_' && name[end - 1] != '#')) return {};
        return name.substr(0, end - 1);
    };
    if (const std::string_view lead = before(name.size()); !lead.empty()) return lead;
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : before(dot);
}

// The names of one folder as they were before a writer numbered those
// alike but for ASCII case: "_N" dropped (after the name or before its
// extension) where what is left is another of the names but for case. Empty
// where none was so numbered or two would then be one name.
std::vector<std::string> CaseUnnumbered(const std::vector<std::string_view>& names) {
    const auto fold = [](std::string_view text) {
        std::string out(text);
        for (char& ch : out)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        return out;
    };
    std::unordered_set<std::string> folded;
    for (std::string_view name : names) folded.insert(fold(name));
    std::vector<std::string> out;
    bool any = false;
    for (std::string_view name : names) {
        std::string from = volumefs::JolietUnnumbered(name);
        if (!from.empty() && folded.contains(fold(from))) {
            out.push_back(std::move(from));
            any = true;
        } else {
            out.emplace_back(name);
        }
    }
    std::unordered_set<std::string> unique(out.begin(), out.end());
    if (!any || unique.size() != out.size()) out.clear();
    return out;
}

struct Groups {
    std::vector<size_t> up;
    size_t Root(size_t at) {
        while (up[at] != at) at = up[at] = up[up[at]];
        return at;
    }
    void Join(size_t a, size_t b) { up[Root(a)] = Root(b); }
};

// The writers whose renames are predicted, and how each read the names.
enum class Writer { kOurs, kGenisoimage, kXorriso };
struct Reading {
    Writer writer;
    bool latin1;  // the names' bytes read as Latin-1 characters
};

std::vector<Reading> ReadingsOf(RenamingVolume volume) {
    if (volume == RenamingVolume::kHfsPlus) return {{Writer::kOurs, false}, {Writer::kXorriso, false}};
    return {{Writer::kOurs, false}, {Writer::kGenisoimage, false}, {Writer::kGenisoimage, true}};
}

// Where genisoimage's ISO 9660 identifier for a name sorts it: upper case,
// other characters '_', 8.3. Names of one such place are ordered as the
// host listed them, unknown here.
std::string IsoPlace(std::string_view name) {
    const size_t dot = name.rfind('.');
    const auto part = [](std::string_view text, size_t keep) {
        std::string out;
        for (char ch : text.substr(0, keep)) {
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            out += (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ? ch : '_';
        }
        return out;
    };
    if (dot == std::string_view::npos || dot == 0) return part(name, 8);
    return part(name.substr(0, dot), 8) + "." + part(name.substr(dot + 1), 3);
}

// One writer's names for the real names taken in `order`; false where it
// would make none (a name past what it numbers or what the volume holds).
class Prediction {
public:
    Prediction(RenamingVolume volume, const std::vector<Form>& forms, size_t& weighed)
        : volume_(volume), forms_(forms), weighed_(weighed), tries_(static_cast<int>(forms.size()) + 2) {}

    bool Make(Writer writer, const std::vector<size_t>& order, std::vector<Form>& out) {
        out.assign(forms_.size(), Form());
        taken_.clear();
        return writer == Writer::kGenisoimage ? OneByOne(order, out) : KeptFirst(writer, order, out);
    }

private:
    // Every number a writer may need is one of the names the group holds,
    // or the next; a name past the folder's budget is none.
    bool Take(const Form& form) {
        if (form.size() > LimitOf(volume_) || ++weighed_ > kMaxWeighedWriterNames) return false;
        return taken_.insert(KeyOf(volume_, form)).second;
    }

    // Ours and xorriso: every name the volume takes once keeps it, the
    // first of those one to it among them; the others are then numbered,
    // ours "#N" (cut to fit HFS), xorriso's "_" else "_N" from 0.
    bool KeptFirst(Writer writer, const std::vector<size_t>& order, std::vector<Form>& out) {
        std::vector<size_t> alike;
        for (size_t i : order) {
            if (Take(forms_[i])) out[i] = forms_[i];
            else alike.push_back(i);
        }
        for (size_t i : alike) {
            const Form& base = forms_[i];
            bool named = false;
            for (int n = writer == Writer::kXorriso ? -1 : 1; n < tries_ && !named; ++n) {
                Form name;
                if (writer == Writer::kXorriso) {
                    name = base + Units(n < 0 ? "_" : "_" + std::to_string(n));
                } else {
                    const Form suffix = Units("#" + std::to_string(n));
                    name = volume_ == RenamingVolume::kHfs
                               ? base.substr(0, volumefs::kMaxHFSNameBytes - suffix.size()) + suffix
                               : base + suffix;
                }
                if (Take(name)) {
                    out[i] = name;
                    named = true;
                }
            }
            if (!named) return false;
        }
        return true;
    }

    // genisoimage: each name in turn, one the volume already holds made
    // longer by '_' while it fits, else cut to end in "_N" from 1.
    bool OneByOne(const std::vector<size_t>& order, std::vector<Form>& out) {
        for (size_t i : order) {
            Form name = forms_[i];
            int n = 0;
            while (!Take(name)) {
                if (name.size() < volumefs::kMaxHFSNameBytes && n == 0) {
                    name += u'_';
                    continue;
                }
                if (++n >= tries_ || weighed_ > kMaxWeighedWriterNames) return false;
                const Form suffix = Units("_" + std::to_string(n));
                name = forms_[i].substr(0, volumefs::kMaxHFSNameBytes - suffix.size()) + suffix;
            }
            out[i] = name;
        }
        return true;
    }

    RenamingVolume volume_;
    const std::vector<Form>& forms_;
    size_t& weighed_;
    const int tries_;
    std::unordered_set<Form> taken_;
};

}  // namespace

std::vector<std::vector<size_t>> RenameGroups(RenamingVolume volume, const std::vector<std::string_view>& names,
                                              const std::vector<bool>& written) {
    if (volume == RenamingVolume::kNone) return {};
    Groups groups{std::vector<size_t>(names.size())};
    std::iota(groups.up.begin(), groups.up.end(), size_t{0});
    std::vector<std::pair<Form, size_t>> keyed;
    for (size_t i = 0; i < names.size(); ++i) {
        keyed.emplace_back(KeyOf(volume, FormOf(volume, names[i])), i);
        if (volume == RenamingVolume::kHfs && !written[i])
            keyed.emplace_back(KeyOf(volume, FormOf(volume, platform::Latin1ToUtf8(names[i]))), i);
    }
    std::sort(keyed.begin(), keyed.end());
    for (size_t k = 1; k < keyed.size(); ++k)
        if (keyed[k].first == keyed[k - 1].first) groups.Join(keyed[k].second, keyed[k - 1].second);
    const auto joinLed = [&](size_t i, const Form& lead, bool whole) {
        size_t tries = 0;
        for (auto at = std::lower_bound(keyed.begin(), keyed.end(), std::pair<Form, size_t>(lead, 0));
             at != keyed.end() && (whole ? at->first == lead : at->first.starts_with(lead)) && ++tries <= kMaxLeadTries;
             ++at)
            groups.Join(i, at->second);
    };
    for (size_t i = 0; i < names.size(); ++i) {
        for (std::string_view from : UnmarkedNames(names[i])) joinLed(i, KeyOf(volume, FormOf(volume, from)), true);
        // A name the writer cut to fit its mark: from any name it begins.
        if (FormOf(volume, names[i]).size() == LimitOf(volume))
            if (const std::string_view lead = CutLead(names[i]); !lead.empty())
                joinLed(i, KeyOf(volume, FormOf(volume, lead)), false);
    }
    std::unordered_map<size_t, std::vector<size_t>> byRoot;
    for (size_t i = 0; i < names.size(); ++i) byRoot[groups.Root(i)].push_back(i);
    std::vector<std::vector<size_t>> out;
    for (auto& [root, group] : byRoot) {
        const size_t writtenCount = static_cast<size_t>(std::count_if(group.begin(), group.end(), [&](size_t i) {
            return written[i];
        }));
        if (writtenCount >= 2 || group.size() - writtenCount >= 2) out.push_back(std::move(group));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<size_t> ProvenRenames(RenamingVolume volume, const std::vector<std::string_view>& real,
                                  const std::vector<std::string_view>& written, size_t& weighed) {
    constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<size_t> proven(real.size(), kNone);
    if (volume == RenamingVolume::kNone || real.size() + written.size() > kMaxWriterGroupNames) return proven;
    std::unordered_map<Form, size_t> writtenAt;
    for (size_t j = 0; j < written.size(); ++j)
        if (!writtenAt.emplace(FormOf(volume, written[j]), j).second) return proven;
    // Each real name's written name in every prediction that reproduces the
    // volume's names; kNone before the first, `mixed` once two disagree.
    constexpr size_t kMixed = kNone - 1;
    std::vector<size_t> agreed(real.size(), kNone);
    bool any = false, whole = true;
    for (const Reading reading : ReadingsOf(volume)) {
        std::vector<Form> forms;
        for (std::string_view name : real)
            forms.push_back(reading.latin1 ? FormOf(volume, platform::Latin1ToUtf8(name)) : FormOf(volume, name));
        std::vector<size_t> sorted(real.size());
        std::iota(sorted.begin(), sorted.end(), size_t{0});
        std::vector<bool> tied(real.size(), false);
        if (reading.writer == Writer::kXorriso) {
            std::sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) { return real[a] < real[b]; });
        } else if (reading.writer == Writer::kOurs) {
            std::sort(sorted.begin(), sorted.end(),
                      [&](size_t a, size_t b) { return CompareForms(volume, forms[a], forms[b]) < 0; });
            for (size_t k = 1; k < sorted.size(); ++k)
                tied[k] = CompareForms(volume, forms[sorted[k - 1]], forms[sorted[k]]) == 0;
        } else {
            std::vector<std::string> places;
            for (std::string_view name : real) places.push_back(IsoPlace(name));
            std::sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) { return places[a] < places[b]; });
            for (size_t k = 1; k < sorted.size(); ++k) tied[k] = places[sorted[k - 1]] == places[sorted[k]];
        }
        Prediction predict(volume, forms, weighed);
        std::vector<Form> out;
        whole = whole && EachOrder(sorted, tied, [&](const std::vector<size_t>& order) {
            if (!predict.Make(reading.writer, order, out) || out.size() != written.size()) return;
            std::vector<size_t> to(real.size());
            std::unordered_set<size_t> used;
            for (size_t i = 0; i < real.size(); ++i) {
                const auto at = writtenAt.find(out[i]);
                if (at == writtenAt.end() || !used.insert(at->second).second) return;
                to[i] = at->second;
            }
            any = true;
            for (size_t i = 0; i < real.size(); ++i)
                agreed[i] = agreed[i] == kNone || agreed[i] == to[i] ? to[i] : kMixed;
        });
    }
    if (!any || !whole || weighed > kMaxWeighedWriterNames) return proven;
    for (size_t i = 0; i < real.size(); ++i)
        if (agreed[i] != kMixed) proven[i] = agreed[i];
    return proven;
}

template <class Entry>
RenamedNodes<Entry> RenamedBeside(const QuarnellNodeTree* loaded, const std::vector<Entry*>& entries,
                                  const BesidePairingOf<Entry>& how) {
    RenamedNodes<Entry> renamed;
    std::unordered_map<const QuarnellNodeObject*, Entry*>& found = renamed.proven;
    if (how.renaming == RenamingVolume::kNone) return renamed;
    // Where the loaded tree bears the renamed names, a node it holds only
    // as another tree lent it bears that tree's name.
    std::vector<QuarnellNodeObject*> nodes;
    for (QuarnellNodeObject* child : loaded->children)
        if (child && !IsForkNode(child) && !(how.loadedRenamed && (child->notInHfs || LentByIsoTree(child))))
            nodes.push_back(child);
    std::vector<std::string_view> names;
    std::vector<bool> written;
    for (const QuarnellNodeObject* node : nodes) {
        names.emplace_back(node->name.Text());
        written.push_back(how.loadedRenamed);
    }
    // Names the volume beside numbered for case group as the names they
    // were made from.
    std::vector<std::string> groupedAs;
    if (how.besideNumbersCase) {
        std::vector<std::string_view> all;
        for (const Entry* entry : entries) all.emplace_back(entry->name.Text());
        groupedAs = CaseUnnumbered(all);
    }
    for (size_t e = 0; e < entries.size(); ++e) {
        names.emplace_back(groupedAs.empty() ? std::string_view(entries[e]->name.Text())
                                             : std::string_view(groupedAs[e]));
        written.push_back(!how.loadedRenamed);
    }
    size_t weighed = 0;
    for (const std::vector<size_t>& group : RenameGroups(how.renaming, names, written)) {
        std::vector<size_t> groupNodes, groupEntries;
        for (size_t i : group) (i < nodes.size() ? groupNodes : groupEntries).push_back(i < nodes.size() ? i : i - nodes.size());
        if (groupNodes.empty()) continue;
        std::vector<std::string_view> nodeNames, entryNames;
        for (size_t n : groupNodes) nodeNames.emplace_back(nodes[n]->name.Text());
        for (size_t e : groupEntries) entryNames.emplace_back(entries[e]->name.Text());
        // Where no name is both a node's and an entry's, nothing would take
        // one for proof: the later passes weigh keys and what is left, but
        // for renamed names of the loaded tree, whose keys may be another
        // node's real name's.
        if (std::none_of(nodeNames.begin(), nodeNames.end(), [&](std::string_view name) {
                return std::find(entryNames.begin(), entryNames.end(), name) != entryNames.end();
            })) {
            if (how.loadedRenamed && groupNodes.size() >= 2)
                for (size_t n : groupNodes)
                    if (nodes[n]->IsDirectory()) renamed.unkeyed.insert(nodes[n]);
            continue;
        }
        std::vector<Entry*> ofGroup;
        for (size_t e : groupEntries) ofGroup.push_back(entries[e]);
        for (size_t n : groupNodes) {
            found[nodes[n]] = nullptr;
            renamed.group[nodes[n]] = ofGroup;
        }
        if (!how.loadedRenamed) {
            const std::vector<size_t> proven = ProvenRenames(how.renaming, nodeNames, entryNames, weighed);
            for (size_t k = 0; k < groupNodes.size(); ++k)
                if (proven[k] < groupEntries.size()) found[nodes[groupNodes[k]]] = entries[groupEntries[proven[k]]];
        } else {
            std::vector<size_t> proven = ProvenRenames(how.renaming, entryNames, nodeNames, weighed);
            // The volume beside may hold names its writers numbered too: the
            // names they were made from are the real ones.
            const std::vector<std::string> unnumbered =
                how.besideNumbersCase ? CaseUnnumbered(entryNames) : std::vector<std::string>();
            if (!unnumbered.empty() && std::none_of(proven.begin(), proven.end(), [&](size_t at) {
                    return at < groupNodes.size();
                }))
                proven = ProvenRenames(how.renaming, std::vector<std::string_view>(unnumbered.begin(), unnumbered.end()),
                                       nodeNames, weighed);
            for (size_t k = 0; k < groupEntries.size(); ++k)
                if (proven[k] < groupNodes.size()) found[nodes[groupNodes[proven[k]]]] = entries[groupEntries[k]];
        }
    }
    return renamed;
}

template RenamedNodes<QuarnellNodeObject> RenamedBeside(const QuarnellNodeTree*, const std::vector<QuarnellNodeObject*>&,
                                                        const BesidePairing&);
template RenamedNodes<JolietEntry> RenamedBeside(const QuarnellNodeTree*, const std::vector<JolietEntry*>&,
                                                 const BesidePairingOf<JolietEntry>&);
