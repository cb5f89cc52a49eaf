#include "imagemodel/numbered_forms.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <string>
#include <string_view>
#include <strings.h>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "imagemodel/joliet_entries.h"
#include "imagemodel/joliet_membership.h"
#include "imagemodel/node_object.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/tree_beside.h"
#include "imagemodel/writer_orders.h"
#include "platform/text_codec.h"
#include "volumefs/iso_name_write.h"
#include "volumefs/udf_write.h"

namespace {

// An 8.3 identifier's parts.
constexpr size_t kIsoStemChars = 8;
constexpr size_t kIsoExtensionChars = 3;
// Digits genisoimage puts in place of the end of a stem it numbers (after a
// stem short enough), counting 000 to 009, then 00A to 00Z, then 010: digits
// and letters.
constexpr size_t kGenisoimageDigits = 3;
constexpr size_t kGenisoimageBase = 36;

// genisoimage's count in its digits; empty past what they hold.
std::string GenisoimageCount(size_t count) {
    std::string digits(kGenisoimageDigits, '0');
    for (size_t at = kGenisoimageDigits; at > 0; --at, count /= kGenisoimageBase) {
        const size_t digit = count % kGenisoimageBase;
        digits[at - 1] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10));
    }
    return count == 0 ? digits : std::string();
}

bool IsCountChar(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z'); }

// The writers whose numbering is predicted. Ours number UDF and Joliet
// names "_N" before the extension (the first name of a kind kept), in our
// saves' order; xorriso numbers every 8.3 identifier of a kind from 0 in the
// order of the names' bytes; genisoimage keeps the first 8.3 identifier of a
// kind and counts the others from 000 (digits and letters, however many
// they are) in the order the host listed them,
// which nothing here tells (every order is weighed, so it proves only where
// they all agree). xorriso numbers Joliet names it cut to 64 units (103
// where asked for long names) as it numbers 8.3 identifiers, the digits
// before the extension. Our own 8.3 identifiers number in the order names
// were added, unknown here too, and prove nothing.
enum class Writer { kOursUdf, kOursJoliet, kXorrisoJoliet, kXorrisoLongJoliet, kXorrisoIso, kGenisoimageIso };

bool ByXorriso(Writer writer) {
    return writer == Writer::kXorrisoJoliet || writer == Writer::kXorrisoLongJoliet || writer == Writer::kXorrisoIso;
}

size_t JolietUnitsOf(Writer writer) {
    return writer == Writer::kXorrisoLongJoliet ? volumefs::kJolietLongNameUnits : volumefs::kJolietNameUnits;
}

std::vector<Writer> WritersOf(NumberingVolume volume) {
    switch (volume) {
    case NumberingVolume::kUdf: return {Writer::kOursUdf};
    case NumberingVolume::kJoliet: return {Writer::kOursJoliet, Writer::kXorrisoJoliet, Writer::kXorrisoLongJoliet};
    case NumberingVolume::kIso9660: return {Writer::kXorrisoIso, Writer::kGenisoimageIso};
    case NumberingVolume::kNone: break;
    }
    return {};
}

std::string FoldAscii(std::string text) {
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return text;
}

// A name's stem and extension (after its last dot, where one follows the
// first character).
std::pair<std::string_view, std::string_view> Split(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

// The name as our UDF writer holds it before it numbers it.
std::u16string UdfUnits(std::string_view name) {
    std::u16string units = platform::Utf8ToUtf16(name);
    for (char16_t& u : units)
        if (u == u'/' || u == 0) u = u'_';
    if (units.empty()) units = u"_";
    return units;
}

std::string JolietText(const std::string& bytes) {
    return platform::Utf16BeBytesToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The 8.3 identifier xorriso and genisoimage make of a name before they
// number it: letters upper case, one '_' for each other character but
// digits and '_', the stem cut to 8, the extension to 3; a folder's dots
// '_' too.
std::string IsoForm(std::string_view name, bool directory) {
    std::string chars;
    for (size_t at = 0; at < name.size(); ++at) {
        const unsigned char ch = static_cast<unsigned char>(name[at]);
        if ((ch & 0xC0) == 0x80) continue;
        if (ch >= 'a' && ch <= 'z') chars += static_cast<char>(ch - 'a' + 'A');
        else if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || (ch == '.' && !directory))
            chars += static_cast<char>(ch);
        else chars += '_';
    }
    const auto [stem, ext] = Split(chars);
    std::string form(stem.substr(0, kIsoStemChars));
    if (!directory && ext.size() > 1) form += std::string(ext.substr(0, 1 + kIsoExtensionChars));
    return form;
}

// What a writer makes of a name before it numbers it: names of one such
// form are one to it (our Joliet writer's regardless of ASCII case).
std::string BaseOf(Writer writer, const QuarnellNodeObject& node) {
    const std::string_view name = node.name.Text();
    switch (writer) {
    case Writer::kOursUdf: return platform::Utf16ToUtf8(volumefs::UdfNameSet({}).Name(UdfUnits(name)));
    case Writer::kOursJoliet: return FoldAscii(JolietText(isowrite::JolietNameSet().Add(name)));
    case Writer::kXorrisoJoliet:
    case Writer::kXorrisoLongJoliet:
        return platform::Utf16ToUtf8(volumefs::JolietCutSharingWithExtension(name, JolietUnitsOf(writer)));
    case Writer::kXorrisoIso:
    case Writer::kGenisoimageIso: return IsoForm(name, node.IsDirectory());
    }
    return {};
}

// An entry's name as a writer compares it with the bases it numbers (ours
// Joliet regardless of ASCII case).
std::string NumberingForm(Writer writer, std::string_view entry) {
    return writer == Writer::kOursJoliet ? FoldAscii(std::string(entry)) : std::string(entry);
}

// The start of a stem a writer numbered ("_N" before the extension for
// ours, digits at the end of the stem for the 8.3 writers, genisoimage's
// three of digits and letters): an entry's name may be the writer's for a
// name whose base is the name itself, or whose base has the same extension
// and a stem this lead begins (cut to make room); empty for a stem without
// a count.
std::string_view NumberedLead(Writer writer, std::string_view stem) {
    size_t digits = stem.size();
    if (writer == Writer::kGenisoimageIso) {
        if (stem.size() <= kGenisoimageDigits || !std::all_of(stem.end() - kGenisoimageDigits, stem.end(), IsCountChar))
            return {};
        digits -= kGenisoimageDigits;
    }
    while (writer != Writer::kGenisoimageIso && digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9')
        --digits;
    if (digits == stem.size()) return {};
    std::string_view lead = stem.substr(0, digits);
    if (writer == Writer::kOursUdf || writer == Writer::kOursJoliet) {
        if (lead.empty() || lead.back() != '_') return {};
        lead.remove_suffix(1);
    }
    return lead;
}

// The order a writer took a group's names in, as sorted with its ties
// (tied[k]: the k-th ties with the one before it).
void OrderOf(Writer writer, const std::vector<const QuarnellNodeObject*>& nodes, std::vector<size_t>& sorted,
             std::vector<bool>& tied) {
    sorted.resize(nodes.size());
    std::iota(sorted.begin(), sorted.end(), size_t{0});
    tied.assign(nodes.size(), false);
    const auto name = [&](size_t i) { return nodes[i]->name.Text(); };
    if (writer == Writer::kGenisoimageIso) {
        std::fill(tied.begin() + (tied.empty() ? 0 : 1), tied.end(), true);
        return;
    }
    if (ByXorriso(writer)) {
        std::sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) { return std::strcmp(name(a), name(b)) < 0; });
        return;
    }
    // Ours take a folder's names in order, ASCII case folded; at ISO 9660's
    // level 1 in the order of their 8.3 identifiers, numbered in the order
    // the names were added. Where the nodes bear the identifiers a save of
    // ours gave them (read with the tree), those tell the order; where some
    // bear none, the level and the order are unknown.
    const auto bare = [](const QuarnellNodeObject* n) {
        const std::string_view id = n->KeptIsoIdentifier();
        return id.substr(0, id.find(';'));
    };
    const bool identified = std::all_of(nodes.begin(), nodes.end(), [&](const QuarnellNodeObject* n) {
        return !bare(n).empty();
    });
    if (writer == Writer::kOursJoliet && !identified) {
        std::fill(tied.begin() + (tied.empty() ? 0 : 1), tied.end(), true);
        return;
    }
    const bool byIdentifier =
        writer == Writer::kOursJoliet && std::all_of(nodes.begin(), nodes.end(), [&](const QuarnellNodeObject* n) {
            return bare(n).size() <= kIsoStemChars + 1 + kIsoExtensionChars;
        });
    const auto compare = [&](size_t a, size_t b) {
        if (!byIdentifier) return strcasecmp(name(a), name(b));
        const std::string x(bare(nodes[a])), y(bare(nodes[b]));
        return strcasecmp(x.c_str(), y.c_str());
    };
    std::sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) { return compare(a, b) < 0; });
    for (size_t k = 1; k < sorted.size(); ++k) tied[k] = compare(sorted[k - 1], sorted[k]) == 0;
}

// A writer's names for a group's nodes taken in `order`, all of one base.
std::vector<std::string> Predict(Writer writer, const std::vector<const QuarnellNodeObject*>& nodes,
                                 const std::string& base, const std::vector<size_t>& order) {
    std::vector<std::string> out(nodes.size());
    switch (writer) {
    case Writer::kOursUdf: {
        std::vector<std::u16string> units;
        for (const QuarnellNodeObject* node : nodes) units.push_back(UdfUnits(node->name.Text()));
        volumefs::UdfNameSet set(units);
        for (size_t i : order) out[i] = platform::Utf16ToUtf8(set.Name(units[i]));
        break;
    }
    case Writer::kOursJoliet: {
        isowrite::JolietNameSet set;
        for (size_t i : order) out[i] = JolietText(set.Add(nodes[i]->name.Text()));
        break;
    }
    case Writer::kXorrisoJoliet:
    case Writer::kXorrisoLongJoliet: {
        size_t digits = 1;
        for (size_t room = 10; room < nodes.size(); room *= 10) ++digits;
        for (size_t k = 0; k < order.size(); ++k) {
            const std::string number = std::to_string(k);
            // Cut to leave room for the digits, which go before the
            // extension the cut kept.
            const std::string cut = platform::Utf16ToUtf8(
                volumefs::JolietCutSharingWithExtension(nodes[order[k]]->name.Text(), JolietUnitsOf(writer) - digits));
            const auto [stem, ext] = Split(cut);
            out[order[k]] = std::string(stem) + std::string(digits - number.size(), '0') + number + std::string(ext);
        }
        break;
    }
    case Writer::kXorrisoIso:
    case Writer::kGenisoimageIso: {
        const auto [stem, ext] = Split(base);
        const bool xorriso = writer == Writer::kXorrisoIso;
        size_t digits = xorriso ? 1 : kGenisoimageDigits;
        for (size_t room = 10; xorriso && room < nodes.size(); room *= 10) ++digits;
        for (size_t k = 0; k < order.size(); ++k) {
            if (!xorriso && k == 0) {
                out[order[k]] = base;
                continue;
            }
            std::string number = xorriso ? std::to_string(k) : GenisoimageCount(k - 1);
            if (number.empty() || number.size() > digits) return {};
            number.insert(0, digits - number.size(), '0');
            out[order[k]] = std::string(stem.substr(0, kIsoStemChars - std::min(digits, kIsoStemChars))) + number +
                            std::string(ext);
        }
        break;
    }
    }
    return out;
}

}  // namespace

template <class Entry>
std::unordered_map<const QuarnellNodeObject*, Entry*> NumberedBeside(const QuarnellNodeTree* loaded,
                                                                     const std::vector<Entry*>& entries,
                                                                     const BesidePairingOf<Entry>& how) {
    std::unordered_map<const QuarnellNodeObject*, Entry*> found;
    const std::vector<Writer> writers = WritersOf(how.numbering);
    if (writers.empty()) return found;
    std::vector<const QuarnellNodeObject*> nodes;
    nodes.reserve(static_cast<size_t>(loaded->children.Count()));
    for (const QuarnellNodeObject* child : loaded->children)
        if (child && !IsForkNode(child)) nodes.push_back(child);
    size_t weighed = 0;
    // Each node's entry as every writer that reproduced its group's names
    // gives it; null once two disagree.
    for (const Writer writer : writers) {
        // Only a node whose base another node shares can have been numbered:
        // hashes of the bases find those before any group is built, so a
        // folder of names all their own costs no group at all.
        // Each hash (its kind in the lowest bit) above the node's place in
        // one word: a hash two bases share by chance only groups them to be
        // told apart by their bases below.
        std::vector<uint64_t> hashes;
        hashes.reserve(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i) {
            const uint32_t hash = static_cast<uint32_t>(std::hash<std::string>{}(BaseOf(writer, *nodes[i])));
            hashes.push_back(uint64_t{(hash << 1) | (nodes[i]->IsDirectory() ? 1u : 0u)} << 32 | i);
        }
        std::sort(hashes.begin(), hashes.end());
        std::vector<bool> shared(nodes.size(), false);
        for (size_t k = 1; k < hashes.size(); ++k)
            if (hashes[k] >> 32 == hashes[k - 1] >> 32)
                shared[hashes[k] & 0xFFFFFFFFu] = shared[hashes[k - 1] & 0xFFFFFFFFu] = true;
        hashes = {};
        std::map<std::pair<std::string, bool>, std::vector<const QuarnellNodeObject*>> groups;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (shared[i]) groups[{BaseOf(writer, *nodes[i]), nodes[i]->IsDirectory()}].push_back(nodes[i]);
        std::vector<const decltype(groups)::value_type*> weighing;
        for (const auto& held : groups)
            if (held.second.size() >= 2 && held.second.size() <= kMaxWriterGroupNames) weighing.push_back(&held);
        if (weighing.empty()) continue;
        // The entries each group's names may have become, in the volume's
        // order, found in one pass over the entries by the groups' bases
        // and stems. A group that meets more than it may hold is one nothing
        // proves, so more are not kept.
        std::unordered_multimap<std::string_view, size_t> byBase;
        std::vector<std::tuple<bool, std::string_view, std::string_view, size_t>> stems;
        for (size_t g = 0; g < weighing.size(); ++g) {
            const std::string& base = weighing[g]->first.first;
            const auto [stem, ext] = Split(base);
            byBase.emplace(base, g);
            stems.emplace_back(weighing[g]->first.second, ext, stem, g);
        }
        std::sort(stems.begin(), stems.end());
        constexpr size_t kEnough = kMaxWriterGroupNames + 1;
        std::vector<std::vector<Entry*>> mayBe(weighing.size());
        std::vector<size_t> met;
        for (Entry* entry : entries) {
            const std::string name = NumberingForm(writer, entry->name.Text());
            const bool directory = entry->IsDirectory();
            met.clear();
            for (auto [at, end] = byBase.equal_range(name); at != end; ++at)
                if (weighing[at->second]->first.second == directory) met.push_back(at->second);
            const auto [stem, ext] = Split(name);
            if (const std::string_view lead = NumberedLead(writer, stem); !lead.empty()) {
                for (auto at = std::lower_bound(stems.begin(), stems.end(),
                                                std::make_tuple(directory, ext, lead, size_t{0}));
                     at != stems.end() && std::get<0>(*at) == directory && std::get<1>(*at) == ext &&
                     std::get<2>(*at).starts_with(lead);
                     ++at) {
                    if (++weighed > kMaxWeighedWriterNames) return {};
                    met.push_back(std::get<3>(*at));
                }
            }
            std::sort(met.begin(), met.end());
            met.erase(std::unique(met.begin(), met.end()), met.end());
            for (const size_t g : met)
                if (mayBe[g].size() < kEnough) mayBe[g].push_back(entry);
        }
        for (size_t g = 0; g < weighing.size(); ++g) {
            // Named, not bound: lambdas below use them.
            const std::string& base = weighing[g]->first.first;
            const std::vector<const QuarnellNodeObject*>& group = weighing[g]->second;
            weighed += mayBe[g].size();
            if (weighed > kMaxWeighedWriterNames) return {};
            std::unordered_map<std::string, Entry*> named;
            bool numbered = false;
            for (Entry* entry : mayBe[g]) {
                // Two entries of one name: nothing tells them apart.
                if (!named.emplace(entry->name.Text(), entry).second || named.size() > kMaxWriterGroupNames) {
                    named.clear();
                    break;
                }
                numbered = numbered || std::none_of(group.begin(), group.end(), [&](const QuarnellNodeObject* n) {
                               return entry->name.Text() == std::string_view(n->name.Text());
                           });
            }
            if (named.size() != group.size() || !numbered) continue;
            std::vector<size_t> sorted;
            std::vector<bool> tied;
            OrderOf(writer, group, sorted, tied);
            std::vector<Entry*> agreed(group.size(), nullptr);
            std::vector<bool> mixed(group.size(), false);
            bool any = false;
            // Past the orders weighed, nothing is visited: no proof.
            (void)EachOrder(sorted, tied, [&](const std::vector<size_t>& order) {
                weighed += group.size();
                if (weighed > kMaxWeighedWriterNames) return;
                const std::vector<std::string> out = Predict(writer, group, base, order);
                if (out.size() != group.size()) return;
                std::vector<Entry*> to(group.size());
                std::unordered_set<const Entry*> used;
                for (size_t i = 0; i < group.size(); ++i) {
                    const auto at = named.find(out[i]);
                    if (at == named.end() || !used.insert(at->second).second) return;
                    to[i] = at->second;
                }
                for (size_t i = 0; i < group.size(); ++i) {
                    if (any && agreed[i] != to[i]) mixed[i] = true;
                    agreed[i] = to[i];
                }
                any = true;
            });
            if (!any) continue;
            for (size_t i = 0; i < group.size(); ++i) {
                Entry* entry = !mixed[i] && weighed <= kMaxWeighedWriterNames ? agreed[i] : nullptr;
                const auto [at, fresh] = found.emplace(group[i], entry);
                if (!fresh && at->second != entry) at->second = nullptr;
            }
        }
    }
    return found;
}

template std::unordered_map<const QuarnellNodeObject*, QuarnellNodeObject*> NumberedBeside(
    const QuarnellNodeTree*, const std::vector<QuarnellNodeObject*>&, const BesidePairing&);
template std::unordered_map<const QuarnellNodeObject*, JolietEntry*> NumberedBeside(
    const QuarnellNodeTree*, const std::vector<JolietEntry*>&, const BesidePairingOf<JolietEntry>&);
