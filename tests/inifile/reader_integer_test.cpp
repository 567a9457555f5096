// Numbers from values: ini_get_int and ini_get_short over a table of texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "reader_support.h"

namespace inifile_test {
namespace {

struct IntegerCase {
  const char* written;  // the value as it stands after "n = " in the file
  int32_t as_int;
  int16_t as_short;
};

const IntegerCase kCases[] = {
    {"' -0x1F'", -31, -31},  // quoted, so the blank reaches the parser
    {"0X1f", 31, 31},
    {"0xfF", 255, 255},
    {"0123", 123, 123},
    {"12abc", 12, 12},
    {"7 8", 7, 7},
    {"+42", 42, 42},
    {"-42", -42, -42},
    {"abc", 0, 0},
    {"", 0, 0},
    {"0x", 0, 0},
    {"0xg1", 0, 0},
    {"- 5", 0, 0},
    {"+-7", 0, 0},
    {"'\t\v9'", 9, 9},
    {"\xd9\xa1", 0, 0},  // a non-ASCII digit is no digit
    {"4294967295", -1, -1},
    {"4294967296", 0, 0},
    {"99999999999", 1215752191, -6145},  // mod 2^32 is 0x4876E7FF
    {"2147483647", INT32_MAX, -1},
    {"2147483648", INT32_MIN, 0},
    {"-2147483648", INT32_MIN, 0},
    {"0xFFFFFFFF", -1, -1},
    {"0x1FFFFFFFF", -1, -1},
    {"-0x80000000", INT32_MIN, 0},
    {"65541", 65541, 5},
    {"32768", 32768, INT16_MIN},
    {"65535", 65535, -1},
    {"-32769", -32769, INT16_MAX},
    {"0x12345", 0x12345, 0x2345},
};

void PrintTo(const IntegerCase& row, std::ostream* out) { *out << "value " << row.written; }

class IntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerTest, ValueGivesItsNumber) {
  const IntegerCase& row = GetParam();
  OpenFile file(write_scratch_file("[Numbers]\nn = " + std::string(row.written) + "\n"));
  int32_t as_int = 11;
  int16_t as_short = 11;
  EXPECT_EQ(ini_get_int(file.get(), "Numbers", "n", &as_int), 0);
  EXPECT_EQ(as_int, row.as_int);
  EXPECT_EQ(ini_get_short(file.get(), "numbers", "N", &as_short), 0);
  EXPECT_EQ(as_short, row.as_short);
}

INSTANTIATE_TEST_SUITE_P(Values, IntegerTest, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace inifile_test
