#pragma once
// Global atoms: system-wide for one user, counted, case-insensitive, surviving the
// process that added them. The table lives in a shared file named by QBX_ATOMS.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qbx::sys {

using Atom = std::uint16_t;  // 0 is "no atom"; string atoms are 0xC000 and up

constexpr std::size_t kMaxAtomName = 255;

// Adds one reference (creating the atom when new); 0 on failure or a bad name.
Atom global_add_atom(std::string_view name);
// The atom of that name, or 0 when it does not exist.
Atom global_find_atom(std::string_view name);
// Removes one reference; the atom goes when its count reaches 0.
// Returns 0 on success and the atom itself on failure, as GlobalDeleteAtom.
Atom global_delete_atom(Atom atom);
// A number that changes whenever any atom is added or deleted (by any process): while
// it stays the same, every look-up gives what it gave before. Costs no lock.
std::uint32_t global_atom_generation();
// The name of an atom, or empty when there is none.
std::string global_atom_name(Atom atom);

struct AtomEntry {
  Atom atom;
  std::string name;
  unsigned count;
};
std::vector<AtomEntry> global_atom_list();

// Path of the table file: QBX_ATOMS, else a per-user file in the runtime folder.
std::string atom_table_path();

}  // namespace qbx::sys
