// The whole-file model the check reads configuration files into.
#include "check/ini_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The model of `text`, read through the INI reader from a scratch file.
check::ReadEnd read_text(const std::string& text, long max_bytes, check::IniModel& model) {
  std::string name = std::string(CHECK_TEST_SCRATCH) + "/ini-model-XXXXXX";
  // mkstemp replaces the six X with the name it picked, so it needs a buffer it can write to.
  char* path = name.data();
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
  IniFile* ini = nullptr;
  EXPECT_EQ(ini_open(&ini, path), 0);
  // Callers query the model after the reader is closed and the file removed, so the model must
  // hold its own copies of the text.
  const check::ReadEnd end = check::read_ini(ini, max_bytes, model);
  ini_close(ini);
  unlink(path);
  return end;
}

TEST(IniModel, LooksUpTheFirstSectionAndKeyIgnoringCase) {
  check::IniModel model;
  ASSERT_EQ(read_text("stray = before any header\n[ODBC Data Sources]\nSales = Pg\n"
                      "[Sales]\nDriver = /a.so\nDRIVER = /b.so\n[sales]\nDriver = /c.so\n",
                      1 << 20, model),
            check::ReadEnd::whole);
  // The two spellings of Sales stay separate sections, and the line before the first header opens
  // none.
  ASSERT_EQ(model.sections().size(), 3u);
  // The first match wins twice: over DRIVER = /b.so in the same section and over the later [sales]
  // with /c.so.
  EXPECT_EQ(*model.value("SALES", "driver"), "/a.so");
  EXPECT_EQ(*model.value("odbc data sources", "sales"), "Pg");
  EXPECT_EQ(model.value("Sales", "Port"), nullptr);
  EXPECT_EQ(model.section("Missing"), nullptr);
  EXPECT_EQ(model.value("stray", "stray"), nullptr);
  EXPECT_FALSE(model.has_cut_lines());
}

TEST(IniModel, StopsAtItsBoundAndMarksCutLines) {
  std::string big;
  // Each section takes at least 20 bytes, so the text is over 40000 bytes, far past the bound of
  // 4096.
  for (int i = 0; i < 2000; ++i) big += "[S" + std::to_string(i) + "]\nDriver = /x.so\n";
  check::IniModel model;
  EXPECT_EQ(read_text(big, 4096, model), check::ReadEnd::too_large);
  EXPECT_LT(model.sections().size(), 2000u);

  check::IniModel cut;
  // The bound is far above this text, so what gets cut is the single long line. Reading still ends
  // as whole, and the key after it is found.
  EXPECT_EQ(read_text("[S]\nLong = " + std::string(5000, 'x') + "\nAfter = 1\n", 1 << 20, cut),
            check::ReadEnd::whole);
  EXPECT_TRUE(cut.has_cut_lines());
  EXPECT_EQ(*cut.value("S", "After"), "1");
}

}  // namespace
