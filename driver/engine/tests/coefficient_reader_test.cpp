/*
 * Drives the coefficient reader and the engine's file object on a simulated machine: which folder
 * supplies the file, how records are unscrambled and bounded, and how damage or a failed read is
 * refused. Tests build thirteen records, scramble them into one file, install it and load it with
 * their own reader. Several then make a new engine to see whether it reaches the same verdict. The
 * last test leaves coefficients aside and checks exclusive writing and closing.
 */
#include "driver/engine/fx_coefficient_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "driver/engine/fx_file.h"
#include "driver/engine/tests/coefficient_test_support.h"
#include "platform/kernel/file.h"

namespace {

using fxtest::EncodeSet;

// Records of different lengths: plain rooms numbered 0..12, every other one carrying a centre filter.
std::vector<std::vector<uint8_t>> NumberedRecords() {
  // Thirteen rooms already fill a set, so EncodeSet adds no padding and record i stays room i.
  std::vector<rvifltr::RoomRecord> rooms(13);
  for (int i = 0; i < 13; ++i) {
    rooms[size_t(i)].room = uint8_t(i);
    rooms[size_t(i)].rateCode = 0;
    if (i % 2) {
      rooms[size_t(i)].direct[1][0][0].assign(rvifltr::kFilterTaps, 0.0);
      rooms[size_t(i)].direct[1][0][0][size_t(i)] = 0.5;
    }
  }
  return EncodeSet(rooms);
}

class CoefficientReader : public fxtest::CoefficientTest {
 protected:
  // Empty, so SetUp installs nothing and the fixture's own engine is made without a coefficient
  // file; tests install theirs afterwards.
  std::vector<uint8_t> File() override { return {}; }

  // A fresh engine made on the machine as it now is; whether it got a reader.
  bool EngineHasReader() {
    // The fixture's engine predates the files a test installs, so only a second engine can show
    // their effect.
    IFxEngine* other = nullptr;
    EXPECT_EQ(CreateFxEngine(&other, &host, nullptr), S_OK);
    const bool has = static_cast<CFxEngine*>(other)->coefficients != nullptr;
    other->Release();
    return has;
  }
};

TEST_F(CoefficientReader, FindsTheFileInSystem32AndKeepsTheKeystreamAcrossRecords) {
  const auto records = NumberedRecords();
  const auto file = rvifltr::ScrambleFile(records);
  Install("System32", file);
  CFxCoefficientReader reader;
  ASSERT_EQ(reader.LoadFilterFile(kFxCoefficientFileName), 1);
  const UCHAR* loaded[13];
  ASSERT_EQ(reader.GetRecords(loaded), 1);
  for (size_t i = 0; i < 13; ++i) {
    ASSERT_EQ(CFxCoefficientReader::RecordLength(loaded[i]), records[i].size());
    EXPECT_EQ(std::vector<uint8_t>(loaded[i], loaded[i] + records[i].size()), records[i]) << i;
  }
  // The second header does not decode with the positions restarted at 0.
  std::vector<uint8_t> second(file.begin() + kFxCoefficientFileLead + long(records[0].size()),
                              file.begin() + kFxCoefficientFileLead + long(records[0].size()) + 11);
  // Bytes 1 to 4 of these eleven hold the length. Position 0 suits the first record only; the
  // second carries on from where the first stopped.
  FxCoefficientScramble(second.data(), second.size(), 0);
  EXPECT_NE(CFxCoefficientReader::RecordLength(second.data()), records[1].size());
  // The last record ends exactly at the end of the file.
  EXPECT_EQ(file.size(), kFxCoefficientFileLead + std::accumulate(records.begin(), records.end(), size_t(0),
                                                                   [](size_t n, const auto& r) { return n + r.size(); }));
  EXPECT_TRUE(EngineHasReader());
}

TEST_F(CoefficientReader, PrefersTheSystemFolder) {
  auto first = NumberedRecords();
  auto second = first;
  // Byte 9 lies outside the length, so both files stay loadable and this byte tells them apart: 0
  // means System was read, 7 System32.
  second[0][9] = 7;
  Install("System", rvifltr::ScrambleFile(first));
  Install("System32", rvifltr::ScrambleFile(second));
  CFxCoefficientReader reader;
  ASSERT_EQ(reader.LoadFilterFile(kFxCoefficientFileName), 1);
  const UCHAR* loaded[13];
  ASSERT_EQ(reader.GetRecords(loaded), 1);
  EXPECT_EQ(loaded[0][9], 0);
}

TEST_F(CoefficientReader, RefusesDamagedFilesAndTheEngineRunsWithoutIt) {
  auto withLength = [](size_t record, uint32_t length) {
    auto records = NumberedRecords();
    // The length is stored low byte first, so 70 becomes 70, 0, 0, 0. The record itself keeps its
    // real size.
    for (int b = 0; b < 4; ++b) records[record][size_t(1 + b)] = uint8_t(length >> (8 * b));
    return rvifltr::ScrambleFile(records);
  };
  auto truncated = rvifltr::ScrambleFile(NumberedRecords());
  // The last record still claims its full size, one byte more than the file now holds.
  truncated.pop_back();
  auto otherKey = rvifltr::ScrambleFile(NumberedRecords());
  // The mask runs from 0x5A to 0x60 and is never 0, so every byte after the lead changes.
  for (size_t i = kFxCoefficientFileLead; i < otherKey.size(); ++i) otherKey[i] ^= uint8_t(0x5A + i % 7);
  const auto goodSize = NumberedRecords()[12].size();
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  const Case cases[] = {
      {"missing", {}},
      {"lead only", std::vector<uint8_t>(kFxCoefficientFileLead, 0)},
      {"truncated", truncated},
      {"length below the header", withLength(3, 70)},
      {"length of 0", withLength(0, 0)},
      {"length past the end", withLength(12, uint32_t(goodSize + 1))},
      {"huge length", withLength(5, 0x7FFFFFF0u)},
      {"another key", otherKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file; "missing" installs nothing and would otherwise load what
    // was left behind.
    std::filesystem::remove(machine->SystemRoot() / "System32" / "RviFltr.dll");
    if (!c.file.empty()) Install("System32", c.file);
    CFxCoefficientReader reader;
    EXPECT_EQ(reader.LoadFilterFile(kFxCoefficientFileName), 0);
    const UCHAR* loaded[13];
    EXPECT_EQ(reader.GetRecords(loaded), 0);
    // The array starts uninitialised, so this null has to come from GetRecords even when it fails.
    EXPECT_EQ(loaded[0], nullptr);
    EXPECT_FALSE(EngineHasReader());
  }
}

TEST_F(CoefficientReader, RefusesAFailedRead) {
  Install("System32", rvifltr::ScrambleFile(NumberedRecords()));
  // The injected failure lasts until it is reset, so it covers both the reader and the new engine.
  // The same file then loads, which pins the refusal on the read.
  sim::FileFailReads(u"RviFltr.dll", STATUS_UNSUCCESSFUL);
  CFxCoefficientReader reader;
  EXPECT_EQ(reader.LoadFilterFile(kFxCoefficientFileName), 0);
  EXPECT_FALSE(EngineHasReader());
  sim::FileResetInjection();
  EXPECT_TRUE(EngineHasReader());
}

// Write mode makes a file or cuts one to nothing and shares it with no one until it is closed; the second
// close form gives the file object its table back.
TEST_F(CoefficientReader, EngineFileWriteModeCreatesOrEmptiesAndSharesWithNoOne) {
  const std::filesystem::path scratch = machine->SystemRoot() / "Scratch.bin";
  FxFile writer;
  FxFileInit(&writer);
  const FxFileOps* table = writer.ops;
  // FALSE as the last argument selects write mode. The bare name resolves against the system root,
  // where scratch points.
  ASSERT_EQ(FxOpenFile(&writer, "Scratch.bin", TRUE, FALSE), 1);
  ASSERT_TRUE(std::filesystem::exists(scratch));
  EXPECT_EQ(std::filesystem::file_size(scratch), 0u);
  FxFile other;
  FxFileInit(&other);
  EXPECT_EQ(FxOpenFile(&other, "Scratch.bin", TRUE, TRUE), 0) << "held without sharing";
  EXPECT_EQ(FxOpenFile(&other, "Scratch.bin", TRUE, FALSE), 0);
  EXPECT_EQ(FxCloseFile(&writer), 1);
  ASSERT_EQ(FxOpenFile(&other, "Scratch.bin", TRUE, TRUE), 1);
  EXPECT_EQ(FxCloseFile(&other), 1);

  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened again.
  std::ofstream(scratch, std::ios::binary) << "twelve bytes";
  ASSERT_EQ(FxOpenFile(&writer, "Scratch.bin", TRUE, FALSE), 1);
  EXPECT_EQ(std::filesystem::file_size(scratch), 0u) << "an existing file is cut";
  // With the table pointer gone, the close has to manage without it, then clear the handle and put
  // the same table back.
  writer.ops = nullptr;
  EXPECT_EQ(FxCloseFileAndRestore(&writer), 1);
  EXPECT_EQ(writer.handle, nullptr);
  EXPECT_EQ(writer.ops, table);
}

}  // namespace
