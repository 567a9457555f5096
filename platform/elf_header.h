// What the first bytes of a file say about it as a loadable library, read
// from its ELF header alone: no byte of it is ever run or mapped. A root
// process that inspects a driver library others may have placed must not
// load it to find out whether it would load.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The bytes needed for every field looked at: the whole 64-bit header (a
// 32-bit header is shorter and ends inside it).
inline constexpr std::size_t kElfHeaderBytes = 64;

enum class ElfVerdict {
  shared_object,  // ET_DYN of this machine's class, byte order and architecture
  not_elf,        // no ELF magic
  truncated,      // ELF magic, but the header is cut short
  other_class,    // 32-bit on a 64-bit machine or the reverse
  other_byte_order,
  other_machine,      // another architecture (e_machine)
  not_shared_object,  // an executable (ET_EXEC), an object file, a core file
};

// The class, byte order and architecture a library must have to be loaded
// by a program of this machine.
struct ElfTarget {
  std::uint8_t elf_class;   // ELFCLASS32 or ELFCLASS64
  std::uint8_t byte_order;  // ELFDATA2LSB or ELFDATA2MSB
  std::uint16_t machine;    // EM_*
};

// The target of the machine this program was built for.
[[nodiscard]] ElfTarget this_machine();

// Judges `size` bytes from the start of a file (size may be less than
// kElfHeaderBytes for a short file).
[[nodiscard]] ElfVerdict judge_elf_header(const unsigned char* bytes, std::size_t size,
                                          const ElfTarget& target);

// A short, stable word for each verdict ("shared-object", "not-elf", ...).
[[nodiscard]] const char* elf_verdict_name(ElfVerdict verdict);

}  // namespace platform
