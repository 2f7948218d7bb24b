/*
 * Builds coefficient sets for the tests, measures decay times and prepares the simulated machine.
 * The fixture installs the bytes from File() before the base class makes its engine, so that
 * engine starts with them in place.
 */
#include "driver/engine/tests/coefficient_test_support.h"

#include <fstream>
#include <cmath>
#include <iterator>
#include <numeric>

namespace fxtest {

// Short sets are padded to thirteen: two rooms gain eleven plain ones. Longer sets are not cut.
std::vector<std::vector<uint8_t>> EncodeSet(const std::vector<rvifltr::RoomRecord>& rooms) {
  std::vector<std::vector<uint8_t>> records;
  for (const auto& room : rooms) records.push_back(rvifltr::EncodeRecord(room));
  rvifltr::RoomRecord plain;
  plain.matrix[0] = {1, 0};
  plain.matrix[2] = {0, 1};
  while (records.size() < 13) records.push_back(rvifltr::EncodeRecord(plain));
  return records;
}

rvifltr::RoomRecord IdentityRoom(uint8_t room, uint32_t rate) {
  rvifltr::RoomRecord record;
  record.room = room;
  record.rateCode = rvifltr::RateCode(rate);
  record.direct[0][0][0].assign(rvifltr::kFilterTaps, 0.0);
  // A lone 1.0 at tap 0 passes the signal with no delay or gain.
  record.direct[0][0][0][0] = 1.0;
  return record;
}

std::vector<uint8_t> GeneratedFile() {
  // If the file cannot be opened the result is empty, and SetUp then installs nothing.
  std::ifstream in(RV_RVIFLTR_FILE, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Fits a least-squares line to window energy in dB over seconds: a slope of -120 dB/s gives 0.5 s.
// The range needs at least two whole windows to have a slope.
double MeasuredT60(const std::vector<float>& response, size_t first, size_t last) {
  std::vector<double> xs, ys;
  for (size_t w = first; w + 512 <= last; w += 512) {
    double e = 0;
    for (size_t n = w; n < w + 512; ++n) e += double(response[n]) * response[n];
    xs.push_back(double(w) / 48000);
    // The tiny offset keeps a silent window at -300 dB instead of minus infinity.
    ys.push_back(10 * std::log10(e + 1e-30));
  }
  const double mx = std::accumulate(xs.begin(), xs.end(), 0.0) / double(xs.size());
  const double my = std::accumulate(ys.begin(), ys.end(), 0.0) / double(ys.size());
  double sxy = 0, sxx = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    sxy += (xs[i] - mx) * (ys[i] - my);
    sxx += (xs[i] - mx) * (xs[i] - mx);
  }
  return -60.0 / (sxy / sxx);
}

void CoefficientTest::SetUp() {
  machine = sim::MachineDirectory::CreateTemporary();
  ASSERT_NE(machine, nullptr);
  sim::SetCurrentMachineDirectory(machine.get());
  const std::vector<uint8_t> bytes = File();
  if (!bytes.empty()) Install("System32", bytes);
  EngineTest::SetUp();
}

void CoefficientTest::TearDown() {
  // The engine goes first, while its machine is still current.
  EngineTest::TearDown();
  sim::SetCurrentMachineDirectory(nullptr);
}

void CoefficientTest::Install(const std::string& folder, const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(rvifltr::WriteFile(machine->SystemRoot() / folder / "RviFltr.dll", bytes));
}

}  // namespace fxtest
