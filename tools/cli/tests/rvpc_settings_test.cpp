// Settings by name as records of the wave filter's private property set, against a filter double that
// answers as the driver's setting objects do (two-step reads for the equaliser, virtual speaker and bass).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/kernel/pool.h"
#include "platform/machine/machine_directory.h"
#include "tools/cli/card_session.h"
#include "tools/cli/driver_paths.h"
#include "tools/cli/setting_requests.h"

namespace rvpc {
namespace {

// A failed parse marks the test failed but does not stop it: the expectation is non-fatal, so the
// caller still receives whatever the parser left in the value.
SettingValue Value(const char* assignment) {
  SettingValue value;
  std::string error;
  EXPECT_TRUE(ParseSettingAssignment(assignment, &value, &error)) << error;
  return value;
}

// Copies the words' bytes as they lie in memory, so on a little-endian host Record<LONG>({3, 6 *
// 65536}) becomes 03 00 00 00 00 00 06 00.
template <typename T>
std::vector<BYTE> Record(std::initializer_list<T> words) {
  std::vector<BYTE> bytes(words.size() * sizeof(T));
  std::memcpy(bytes.data(), std::data(words), bytes.size());
  return bytes;
}

// Four LONGs at offsets 0 to 12, then the gain's float bits at 16. The gain is copied, not
// converted, so -3.0f keeps its floating-point pattern.
std::vector<BYTE> BassRecord(LONG speaker, LONG kind, LONG on, LONG corner, float gain) {
  std::vector<BYTE> bytes(20);
  const LONG words[4] = {speaker, kind, on, corner};
  std::memcpy(bytes.data(), words, 16);
  std::memcpy(bytes.data() + 16, &gain, 4);
  return bytes;
}

TEST(RvpcSettingRequests, RecordsAreLaidOutAsTheSettingObjectsReadThem) {
  struct Case {
    const char* assignment;
    // The record the setting holds before the write. It stays empty where the new record can be
    // built from the assignment alone.
    std::vector<BYTE> current;
    unsigned id;
    std::vector<BYTE> record;
  };
  // Band gains are expected in 16.16 fixed point: 6 gives 6 * 65536 = 393216 and -1.5 gives
  // -98304. Selector 10 in the first word addresses the equaliser's switch instead of a band. The
  // bass rows change one field and must carry the others over from the current record.
  const Case cases[] = {
      {"eq.band3=6", {}, 5, Record<LONG>({3, 6 * 65536})},
      {"eq.band0=-1.5", {}, 5, Record<LONG>({0, -98304})},
      {"eq=on", {}, 5, Record<LONG>({10, 1})},
      {"virtualspeaker=on", {}, 6, Record<LONG>({8, 3, 1, 0, 0})},
      {"smartvolume=on", {}, 8, Record<LONG>({1})},
      {"bass.corner=120", BassRecord(8, 0, 1, 100, 3.0f), 7, BassRecord(8, 0, 1, 120, 3.0f)},
      {"bass.gain=-3", BassRecord(8, 0, 1, 100, 3.0f), 7, BassRecord(8, 0, 1, 100, -3.0f)},
      {"bass=off", BassRecord(8, 0, 1, 100, 3.0f), 7, BassRecord(8, 0, 0, 100, 3.0f)},
      // The global reverb: the new form always; the old form read (index, or 28 for off) is understood.
      {"environment=5", Record<ULONG>({1, 0}), 4, Record<ULONG>({0x105, 0})},
      {"environment=off", Record<ULONG>({0x107, 1}), 4, Record<ULONG>({0x207, 1})},
      {"environment=off", Record<ULONG>({28, 1}), 4, Record<ULONG>({0x200, 1})},
      {"environment.room=large", Record<ULONG>({0x107, 0}), 4, Record<ULONG>({0x107, 2})},
  };
  for (const Case& c : cases) {
    const PropertyRecord request = WriteRequest(Value(c.assignment), c.current);
    EXPECT_EQ(request.id, c.id) << c.assignment;
    EXPECT_EQ(request.bytes, c.record) << c.assignment;
  }
  const ReadSteps eq = ReadRequest(*FindSetting("eq.band7"));
  ASSERT_TRUE(eq.announce);
  // The announcement is the selector with the top bit set, here 7 | 0x80000000, followed by an
  // empty value word.
  EXPECT_EQ(eq.announce->bytes, Record<ULONG>({0x80000007, 0}));
  EXPECT_FALSE(ReadRequest(*FindSetting("smartvolume")).announce);
  EXPECT_EQ(ReadRequest(*FindSetting("environment")).get.bytes.size(), 8u);
}

// Answers as the driver's objects: ids 5, 6 and 7 read only what a SET announced; `refuseId` refuses
// that object's value SETs.
class FilterDouble : public PrivateProperties {
 public:
  NTSTATUS Set(const PropertyRecord& record) override {
    // Copies through memcpy because the bytes carry no alignment promise. The record must hold at
    // least offset + 4 bytes.
    auto word = [&](size_t offset) {
      LONG value;
      std::memcpy(&value, record.bytes.data() + offset, 4);
      return value;
    };
    // An announcement has its top bit set and so reads as a negative LONG. It passes even for the
    // refused id, which leaves reads working while value writes fail. The default refuseId of 0
    // matches none of the ids handled below.
    if (record.id == refuseId && word(0) >= 0) return STATUS_INVALID_PARAMETER;
    switch (record.id) {
      case 5:
        // The sign of the first word separates announcing a read from writing a value. Selectors
        // other than 10 index the bands directly, so they must lie in 0 to 9.
        if (word(0) < 0) pending[5] = record.bytes;
        else if (word(0) == 10) eqSwitch = record.bytes[4];
        else bands[word(0)] = word(4);
        return STATUS_SUCCESS;
      case 7:
        // A value write replaces the whole record, so a caller that changes only the corner has to
        // send the current switch and gain with it.
        if (word(0) < 0) pending[7] = record.bytes;
        else bass = record.bytes;
        return STATUS_SUCCESS;
      case 8: smartVolume = word(0); return STATUS_SUCCESS;
      case 4: reverb = record.bytes; return STATUS_SUCCESS;
      // Id 6 ends up here, which is how the tests get an endpoint without a virtual speaker.
      default: return STATUS_INVALID_DEVICE_REQUEST;  // no such object on this endpoint
    }
  }
  NTSTATUS Get(PropertyRecord* record) override {
    if (record->id == 5 || record->id == 7) {
      auto found = pending.find(record->id);
      // Byte 3 is the top byte of the little-endian selector word, so this tests the announcement
      // bit. A read that no SET announced fails.
      if (found == pending.end() || !(found->second[3] & 0x80)) return STATUS_UNSUCCESSFUL;
      // Clears the announcement bit so that the reply carries the plain selector: 0x80000007
      // becomes 7, which then picks the band.
      found->second[3] &= 0x7F;
      record->bytes = found->second;
      LONG selector;
      std::memcpy(&selector, record->bytes.data(), 4);
      if (record->id == 5) {
        const LONG value = selector == 10 ? eqSwitch : bands[selector];
        std::memcpy(record->bytes.data() + 4, &value, 4);
      } else {
        // The reply keeps the first two words as announced and takes the switch, corner and gain,
        // 12 bytes from offset 8, from the stored record.
        std::memcpy(record->bytes.data() + 8, bass.data() + 8, 12);
      }
      // One announcement serves one read; the next Get on this id needs a new SET first.
      pending.erase(found);
      return STATUS_SUCCESS;
    }
    // Writes into the caller's buffer, which must already hold 4 bytes. The comma makes the copy
    // run before the status is returned.
    if (record->id == 8) return std::memcpy(record->bytes.data(), &smartVolume, 4), STATUS_SUCCESS;
    if (record->id == 4) return record->bytes = reverb, STATUS_SUCCESS;
    return STATUS_INVALID_DEVICE_REQUEST;
  }

  // Announced records by id; a second announcement for the same id replaces the first.
  std::map<unsigned, std::vector<BYTE>> pending;
  LONG bands[10] = {};
  LONG eqSwitch = 0;
  std::vector<BYTE> bass = BassRecord(8, 0, 1, 100, 0.0f);
  LONG smartVolume = 0;
  std::vector<BYTE> reverb = Record<ULONG>({1, 0});  // old form: environment 1 on, small room
  unsigned refuseId = 0;
};

// The endpoint the double stands for.
const Endpoint kSpeaker{.index = 0, .name = "SPKOut00", .typeName = "SPK"};

TEST(RvpcSettingRequests, AppliedSettingsReadBackAndKeepTheirNeighbours) {
  FilterDouble filter;
  std::string error;
  // The room is set before the environment is switched off, so reading "large" afterwards shows
  // that switching off leaves the record's second word alone.
  ASSERT_TRUE(ApplySettings(filter, kSpeaker,
                            {Value("eq=on"), Value("eq.band3=6"), Value("bass.corner=120"), Value("smartvolume=on"),
                             Value("environment.room=large"), Value("environment=off")},
                            &error))
      << error;
  std::map<std::string, std::string> shown;
  for (const SettingValue& value : ReadSettings(filter)) shown[value.spec->name] = FormatSettingValue(value);
  EXPECT_EQ(shown["eq"], "on");
  EXPECT_EQ(shown["eq.band3"], "+6.0 dB");
  EXPECT_EQ(shown["eq.band4"], "+0.0 dB");
  EXPECT_EQ(shown["bass"], "on") << "the corner's record kept the switch";
  EXPECT_EQ(shown["bass.corner"], "120 Hz");
  EXPECT_EQ(shown["smartvolume"], "on");
  EXPECT_EQ(shown["environment"], "off");
  EXPECT_EQ(shown["environment.room"], "large");
  // Uses count because shown["virtualspeaker"] would insert an empty entry instead of showing that
  // none was read.
  EXPECT_EQ(shown.count("virtualspeaker"), 0u) << "this endpoint has no virtual speaker";
}

TEST(RvpcSettingRequests, ARefusalIsOneLineAndStopsTheRest) {
  FilterDouble filter;
  filter.refuseId = 5;
  std::string error;
  EXPECT_FALSE(ApplySettings(filter, kSpeaker, {Value("smartvolume=on"), Value("eq.band3=6"), Value("eq=on")}, &error));
  // C000000D is STATUS_INVALID_PARAMETER, the status the double returns for a refused id.
  EXPECT_EQ(error, "settings: endpoint SPKOut00 refused eq.band3=6: the driver takes no such value (status C000000D)");
  // The setting applied before the refusal stays written; nothing is rolled back.
  EXPECT_EQ(filter.smartVolume, 1);
  EXPECT_EQ(filter.eqSwitch, 0) << "nothing after the refusal is sent";
  // A setting the endpoint does not have stops the list before any of it is written.
  filter.refuseId = 0;
  EXPECT_FALSE(ApplySettings(filter, kSpeaker, {Value("eq.band4=3"), Value("virtualspeaker=on")}, &error));
  EXPECT_EQ(error, "settings: endpoint SPKOut00 has no setting virtualspeaker");
  // Band 4 comes first in the list and the double would now accept it, so a zero here means the
  // whole list was checked before the first write.
  EXPECT_EQ(filter.bands[4], 0);
}

// A value of the setting other than `current` that it takes on this endpoint, as the text a user writes;
// empty when it takes no other.
std::string OtherValue(PrivateProperties& filter, const SettingValue& current) {
  const SettingSpec& spec = *current.spec;
  auto text = [](double number) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", number);
    return std::string(buffer);
  };
  switch (spec.kind) {
    case SettingKind::Switch: return current.number ? "off" : "on";
    case SettingKind::Choice:
      // A choice's number is its index in spec.choices, and only choices offered for this filter
      // are considered.
      for (size_t choice : OfferedChoices(filter, spec))
        if (static_cast<double>(choice) != current.number) return spec.choices[choice];
      return "";
    case SettingKind::Index:
      // Moves to a neighbour that stays in range. With a maximum of 9, 4 becomes 5, 9 becomes 8,
      // and a negative current value becomes 1.
      return text(current.number < 0 ? 1 : current.number < spec.maximum ? current.number + 1 : current.number - 1);
    default: {
      const bool whole = spec.field == FieldType::Long || spec.field == FieldType::Byte;
      // Two candidates are enough, since the current value can sit on only one of them. In a range
      // of -12 to 12 they are -6 and 6, so a current -6 yields 6.
      for (double share : {0.25, 0.75}) {
        double candidate = spec.minimum + share * (spec.maximum - spec.minimum);
        // Whole-number fields cannot hold a fraction, which would read back different from what
        // was written.
        if (whole) candidate = std::round(candidate);
        if (std::abs(candidate - current.number) > 1e-3) return text(candidate);
      }
      return "";
    }
  }
}

// Every setting `settings --list` shows for an endpoint of a card whose driver starts, set to another value,
// reads back changed.
TEST(RvpcSettingRequests, EveryListedSettingOfEveryCardChangesWhatItReadsBack) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(RV_CODEC_DESCRIPTION_DIR)) {
    if (entry.path().extension() != ".codec") continue;
    const std::string card = entry.path().stem().string();
    SCOPED_TRACE(card);
    std::unique_ptr<sim::MachineDirectory> machine = sim::MachineDirectory::CreateTemporary();
    ASSERT_TRUE(machine);
    // Must be current before the session starts. The inner block destroys the filters and the
    // session before the directory is cleared again below.
    sim::SetCurrentMachineDirectory(machine.get());
    {
      std::string error;
      std::unique_ptr<CardSession> session = CardSession::Start(card, &error);
      // A card whose session does not start is skipped without a failure; the count after the loop
      // keeps the test from passing with hardly anything checked.
      if (session) {
        for (const Endpoint& endpoint : session->Endpoints()) {
          SCOPED_TRACE(endpoint.name);
          std::unique_ptr<PrivateProperties> filter = OpenPrivateProperties(endpoint, &error);
          ASSERT_TRUE(filter) << error;
          for (const SettingSpec* spec : SettingsOf(*filter, endpoint.capture)) {
            auto readBack = [&] {
              // Settings are matched by the address of their spec, so ReadSettings and SettingsOf
              // must hand out the same spec objects.
              for (const SettingValue& value : ReadSettings(*filter, endpoint.capture))
                if (value.spec == spec) return value;
              ADD_FAILURE() << spec->name << " no longer reads";
              return SettingValue{};
            };
            const SettingValue before = readBack();
            // The microphone effect switch stays off until one of its effects is on.
            if (spec->name == "miceffect") {
              SettingValue echo;
              ASSERT_TRUE(ParseSettingAssignment("miceffect.echo=on", &echo, &error));
              // Where the endpoint does not accept echo, the voice changer is switched on instead;
              // one of the two has to succeed.
              if (!ApplySettings(*filter, endpoint, {echo}, &error)) {
                ASSERT_TRUE(ParseSettingAssignment("miceffect.voicechanger=on", &echo, &error));
                ASSERT_TRUE(ApplySettings(*filter, endpoint, {echo}, &error)) << error;
              }
            }
            const std::string other = OtherValue(*filter, before);
            if (other.empty()) continue;  // a format field with one value on this endpoint
            SettingValue value;
            ASSERT_TRUE(ParseSettingAssignment(spec->name + "=" + other, &value, &error)) << error;
            ASSERT_TRUE(ApplySettings(*filter, endpoint, {value}, &error)) << error;
            const SettingValue after = readBack();
            // Compares with the parsed number, not the one OtherValue computed, because its text
            // keeps only six significant digits.
            EXPECT_NEAR(after.number, value.number, 1e-4) << spec->name << "=" << other;
            ++checked;
          }
        }
      }
    }
    sim::SetCurrentMachineDirectory(nullptr);
  }
  EXPECT_GT(checked, 100);
  // Runs once every session is gone, so pool memory still held by then counts as leaked.
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

}  // namespace
}  // namespace rvpc
