#pragma once
// The parts of an ELF file's layout that decide what a program looks like
// in memory once loaded: section flags and alignments, the loadable
// segments, and whether the file holds every byte its headers describe.
#include "elf/elf_read.h"

#include <cstdint>
#include <string>
#include <vector>

namespace reasm {

// As the file's headers state them, sizes even past the end of the file.
using ElfSec = elf::Section;
using ElfSeg = elf::Segment;

struct ElfLayout {
    std::vector<ElfSec> secs;
    std::vector<ElfSeg> segs;
    uint64_t missing = 0; // bytes that headers place past the end of the file
    // Bytes after everything the headers describe (a self-extracting
    // program's payload, an OCaml program's bytecode), which the program
    // may read from its own file; a linker never writes such bytes.
    uint64_t trailing = 0;
};

using elf::kPtDynamic;
using elf::kPtGnuRelro;
using elf::kPtGnuStack;
using elf::kPtLoad;
using elf::kPtTls;
using elf::kShfAlloc;
using elf::kShfTls;
using elf::kShfWrite;
using elf::kShtNobits;
using elf::kShtRelr;
using elf::kShtNote;

// The value of the first entry with this tag in the dynamic segment.
bool dynamic_tag(const ElfLayout& layout, const std::vector<uint8_t>& data, uint64_t tag, uint64_t* value);

// The flags of the stack segment header (1 = executable), -1 without one.
int stack_flags(const ElfLayout& layout);

// Reads the headers of an ELF32 or ELF64 file; empty for anything else.
ElfLayout read_layout(const std::vector<uint8_t>& data);

// The first section with this name and address, or null.
const ElfSec* find_sec(const ElfLayout& layout, const std::string& name, uint64_t addr);

// A loadable segment aligned below a page: the program was linked with
// "-n" or "-N", and sections keep their own alignment.
bool unpaged(const ElfLayout& layout);

// The linker options that give a program the segments of this one where
// they differ from the linker's defaults: page size, code sharing a page
// with the headers, the hash tables, relocation read-only and immediate
// binding. Blank separated, empty when the defaults do.
std::string segment_options(const ElfLayout& layout, const std::vector<uint8_t>& data);

// Whether the second program has the loadable segments of the first
// (count, addresses, sizes, permissions, alignment), and its read-only
// after relocation part. `where` gets the first segment that differs, as
// the second program has it and as the first ("-" for none).
bool same_segments(const ElfLayout& a, const ElfLayout& b, std::string where[2]);

// The thread-local segment as the code sees it (sizes and alignment, not
// its address, which a rebuild through cc moves), "-" for none.
std::string tls_shape(const ElfLayout& layout);

// Whether two programs look the same in memory where the first one loads
// its sections: the bytes and page permissions the kernel's loader gives
// every allocated section, and the thread-local segment. `where` names the
// first difference.
bool same_when_loaded(const ElfLayout& a, const std::vector<uint8_t>& a_data, const ElfLayout& b,
                      const std::vector<uint8_t>& b_data, std::string* where);

} // namespace reasm
