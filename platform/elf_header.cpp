// The ELF header's layout is fixed by the format, not by the system, so this
// reads the fields by their offsets in either byte order: a header of another
// machine is judged as exactly as one of this machine.
#include "platform/elf_header.h"

#include <elf.h>

#include <cstring>

namespace platform {

namespace {

// Offsets of the fields after e_ident, the same in both classes.
constexpr std::size_t kTypeOffset = 16;
constexpr std::size_t kMachineOffset = 18;
constexpr std::size_t kHeader32Bytes = 52;
constexpr std::size_t kHeader64Bytes = 64;

std::uint16_t half_word(const unsigned char* at, std::uint8_t byte_order) {
  return byte_order == ELFDATA2MSB ? std::uint16_t(at[0] << 8 | at[1])
                                   : std::uint16_t(at[1] << 8 | at[0]);
}

}  // namespace

// The program's own ELF header, which the linker places at the start of
// the loaded image and names __ehdr_start: its class, byte order and
// architecture are those a library must have to load beside it, for every
// machine the compiler can build for.
extern "C" const unsigned char __ehdr_start[];

ElfTarget this_machine() {
  const unsigned char* own = __ehdr_start;
  return {own[EI_CLASS], own[EI_DATA], half_word(own + kMachineOffset, own[EI_DATA])};
}

ElfVerdict judge_elf_header(const unsigned char* bytes, std::size_t size, const ElfTarget& target) {
  if (size < SELFMAG || std::memcmp(bytes, ELFMAG, SELFMAG) != 0) return ElfVerdict::not_elf;
  if (size <= EI_DATA) return ElfVerdict::truncated;
  const std::uint8_t elf_class = bytes[EI_CLASS];
  const std::size_t needed = elf_class == ELFCLASS64 ? kHeader64Bytes : kHeader32Bytes;
  if (size < needed) return ElfVerdict::truncated;
  if (elf_class != target.elf_class) return ElfVerdict::other_class;
  if (bytes[EI_DATA] != target.byte_order) return ElfVerdict::other_byte_order;
  if (half_word(bytes + kMachineOffset, target.byte_order) != target.machine) {
    return ElfVerdict::other_machine;
  }
  if (half_word(bytes + kTypeOffset, target.byte_order) != ET_DYN) {
    return ElfVerdict::not_shared_object;
  }
  return ElfVerdict::shared_object;
}

const char* elf_verdict_name(ElfVerdict verdict) {
  switch (verdict) {
    case ElfVerdict::shared_object: return "shared-object";
    case ElfVerdict::not_elf: return "not-elf";
    case ElfVerdict::truncated: return "truncated";
    case ElfVerdict::other_class: return "other-class";
    case ElfVerdict::other_byte_order: return "other-byte-order";
    case ElfVerdict::other_machine: return "other-machine";
    case ElfVerdict::not_shared_object: return "not-shared-object";
  }
  return "not-elf";
}

}  // namespace platform
