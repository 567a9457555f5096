// The ELF header table: what makes a file a loadable library of this
// machine, judged from its first bytes alone.
#include "platform/elf_header.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::ElfVerdict;

// The two targets differ in class, byte order and machine, so a header made for one can be wrong
// for the other in a chosen field.
constexpr platform::ElfTarget kX86_64{ELFCLASS64, ELFDATA2LSB, EM_X86_64};
constexpr platform::ElfTarget kPowerBig{ELFCLASS32, ELFDATA2MSB, EM_PPC};

// The defaults describe a complete x86-64 shared object header. Cases fill this aggregate by
// position and may stop early, so reordering the members would silently change what they mean.
struct Header {
  unsigned char elf_class = ELFCLASS64;
  unsigned char byte_order = ELFDATA2LSB;
  std::uint16_t type = ET_DYN;
  std::uint16_t machine = EM_X86_64;
  // Length of the buffer handed to the judge, not a field of the header; a smaller value cuts the
  // header short.
  std::size_t size = 64;
  bool magic = true;
};

std::vector<unsigned char> bytes_of(const Header& h) {
  std::vector<unsigned char> bytes(64, 0);
  if (h.magic) bytes[0] = 0x7F, bytes[1] = 'E', bytes[2] = 'L', bytes[3] = 'F';
  bytes[EI_CLASS] = h.elf_class;
  bytes[EI_DATA] = h.byte_order;
  bytes[EI_VERSION] = EV_CURRENT;
  // Type and machine are 16-bit fields at offsets 16 and 18 in both ELF classes, stored in the
  // file's own byte order. ET_DYN, which is 3, becomes 03 00 in little-endian and 00 03 in
  // big-endian.
  const bool big = h.byte_order == ELFDATA2MSB;
  bytes[16 + (big ? 1 : 0)] = h.type & 0xFF;
  bytes[16 + (big ? 0 : 1)] = h.type >> 8;
  bytes[18 + (big ? 1 : 0)] = h.machine & 0xFF;
  bytes[18 + (big ? 0 : 1)] = h.machine >> 8;
  // Cutting comes last because the writes above reach index 19, past the end of a 4-byte or empty
  // buffer.
  bytes.resize(h.size);
  return bytes;
}

TEST(ElfHeader, JudgesClassByteOrderMachineAndTypeInThatOrder) {
  struct Case {
    const char* what;
    Header header;
    platform::ElfTarget target;
    ElfVerdict verdict;
  };
  // The lengths sit on the edges: a 64-bit header takes 64 bytes and a 32-bit one 52, so 63 and 51
  // are one short. The EM_386 case is wrong in both class and machine, and the class must win.
  const Case cases[] = {
      {"64-bit shared object of this machine", {}, kX86_64, ElfVerdict::shared_object},
      {"32-bit big-endian shared object",
       {ELFCLASS32, ELFDATA2MSB, ET_DYN, EM_PPC, 52},
       kPowerBig,
       ElfVerdict::shared_object},
      {"32-bit on a 64-bit machine",
       {ELFCLASS32, ELFDATA2LSB, ET_DYN, EM_386, 52},
       kX86_64,
       ElfVerdict::other_class},
      {"64-bit on a 32-bit machine",
       {ELFCLASS64, ELFDATA2MSB, ET_DYN, EM_PPC},
       kPowerBig,
       ElfVerdict::other_class},
      {"other byte order",
       {ELFCLASS64, ELFDATA2MSB, ET_DYN, EM_X86_64},
       kX86_64,
       ElfVerdict::other_byte_order},
      {"another architecture",
       {ELFCLASS64, ELFDATA2LSB, ET_DYN, EM_AARCH64},
       kX86_64,
       ElfVerdict::other_machine},
      {"an executable",
       {ELFCLASS64, ELFDATA2LSB, ET_EXEC, EM_X86_64},
       kX86_64,
       ElfVerdict::not_shared_object},
      {"an object file",
       {ELFCLASS64, ELFDATA2LSB, ET_REL, EM_X86_64},
       kX86_64,
       ElfVerdict::not_shared_object},
      {"64-bit header cut at 63 bytes",
       {ELFCLASS64, ELFDATA2LSB, ET_DYN, EM_X86_64, 63},
       kX86_64,
       ElfVerdict::truncated},
      {"32-bit header cut at 51 bytes",
       {ELFCLASS32, ELFDATA2MSB, ET_DYN, EM_PPC, 51},
       kPowerBig,
       ElfVerdict::truncated},
      {"magic alone",
       {ELFCLASS64, ELFDATA2LSB, ET_DYN, EM_X86_64, 4},
       kX86_64,
       ElfVerdict::truncated},
      {"no magic",
       {ELFCLASS64, ELFDATA2LSB, ET_DYN, EM_X86_64, 64, false},
       kX86_64,
       ElfVerdict::not_elf},
      {"empty file", {ELFCLASS64, ELFDATA2LSB, ET_DYN, EM_X86_64, 0}, kX86_64, ElfVerdict::not_elf},
      {"unknown class", {7, ELFDATA2LSB, ET_DYN, EM_X86_64}, kX86_64, ElfVerdict::other_class},
  };
  for (const Case& c : cases) {
    const std::vector<unsigned char> bytes = bytes_of(c.header);
    // For the empty file data() may be null, so the verdict has to come from the size.
    EXPECT_EQ(platform::judge_elf_header(bytes.data(), bytes.size(), c.target), c.verdict)
        << c.what;
  }
}

TEST(ElfHeader, ThisProgramsOwnMachineIsTheTarget) {
  // A text file is no library on any machine; the target's class follows
  // the pointer size this program was built with.
  const unsigned char text[] = "[ODBC Drivers]\n";
  // The text is 16 bytes with its terminating null, shorter than either header, yet not_elf is
  // expected rather than truncated: the missing magic outranks the length.
  EXPECT_EQ(platform::judge_elf_header(text, sizeof text, platform::this_machine()),
            ElfVerdict::not_elf);
  EXPECT_EQ(platform::this_machine().elf_class, sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32);
}

}  // namespace
