// Which entries of a Rock Ridge tree its image's Joliet tree leaves out
// (entries hidden from Joliet, links, FIFOs and devices, the folder deep
// trees were relocated into), and which files only Joliet holds (entries
// hidden from ISO 9660): saves keep each in the trees it was in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class QuarnellControl;

namespace volumefs {

// Joliet names most writers make hold this many UTF-16 units, those of
// writers asked for long Joliet names this many; our own saves hold
// isowrite::kMaxJolietUnits. Longer names are cut.
inline constexpr size_t kJolietNameUnits = 64;
inline constexpr size_t kJolietLongNameUnits = 103;

// A name as writers that keep at least three characters of a long
// extension cut it to `max` units past its dot, the characters Joliet
// reserves made '_'.
std::u16string JolietCutSharingWithExtension(std::string_view name, size_t max);

// The name before a writer's number: "_N" before the extension (or at the
// end) of a Joliet name a writer told from a sibling's that Joliet takes for
// the same; empty for a name without.
std::string JolietUnnumbered(std::string_view joliet);

// The volume the tree beside the Joliet tree was loaded from.
enum class JolietBeside { kRockRidge, kUdf, kHfs };

// Reads the Joliet tree whose root record (34 bytes) is given on its own and
// pairs it with the loaded tree as PairWithTreeBeside does: files by where
// their data start, folders by the files below them, then names as Joliet
// writers make them (characters Joliet reserves replaced, cut to 64 or 103
// units or as our saves cut them, numbered; composed and decomposed forms
// alike; beside HFS, as that volume holds them, cut and renamed), never by
// the order of either tree. A fork (an associated file) pairs only with a
// Joliet fork of its name. What is left pairs where one node and one entry
// may be each other alone; beside UDF or HFS, a node the ISO 9660 tree lent
// then pairs by the identifier the Joliet name was made from.
// A paired node keeps its Joliet name for saves; a node left unpaired is
// marked as not in Joliet. Beside Rock Ridge a Joliet entry left unpaired
// becomes a node of the Joliet tree alone (notInIso); beside UDF or HFS,
// whose saves would write such a node there too, it is reported as damage,
// unless a node left may be it and nothing tells which (entries alike but
// for what the other volume cut or renamed): then it stays Joliet's own,
// kept out of the other trees, and the node stays out of Joliet. Nothing is
// adopted or reported after a load that left entries out, since the entry
// may be the Joliet side of one. A Joliet tree that cannot be read whole is
// reported as damage.
void MarkJolietMembership(QuarnellControl* control, const uint8_t* jolietRootRecord, JolietBeside loaded);

}  // namespace volumefs
