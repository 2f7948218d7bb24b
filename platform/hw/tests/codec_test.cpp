/*
 * Tests the codec by sending it command words and reading back its answers, its accessors and the
 * audio that passes through it. Most tests use the CodecA fixture, which loads one description
 * into a new codec for each test, so each starts from power-on state. The first tests cover
 * parameters, connection lists and controls, including what a function reset restores. The later
 * ones follow jack events and data paths, then send samples through to measure gain, mute and bit
 * depth. Small codecs are parsed from inline text where the fixture lacks the needed widget.
 */
#include "platform/hw/codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/hw/audio_io.h"
#include "platform/hw/codec_ids.h"
#include "platform/hw/stream_format.h"

namespace sim::hw {
namespace {

// Command words as a driver composes them: 12-bit verbs carry 8 bits of payload, 4-bit verbs 16.
ULONG Command(UCHAR nid, ULONG verb, ULONG payload) {
  // A 4-bit verb such as 0x3 has nothing above its low digit, which tells the two forms apart.
  // Command(0x14, 0x707, 0x40) gives 0x01470740, and Command(0x02, 0x3, 0xB057) gives 0x0023B057.
  if (verb & 0xFF0) return static_cast<ULONG>(nid) << 20 | verb << 8 | (payload & 0xFF);
  return static_cast<ULONG>(nid) << 20 | verb << 16 | (payload & 0xFFFF);
}

class CodecA : public ::testing::Test {
 protected:
  void SetUp() override {
    CodecDescription description;
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so codec_ is not used while null.
    ASSERT_TRUE(LoadCodecDescription(CodecDescriptionPath("ref_a_codec_a"), &description, &error)) << error;
    codec_ = std::make_unique<Codec>(std::move(description));
  }
  ULONG Verb(UCHAR nid, ULONG verb, ULONG payload = 0) {
    return codec_->Execute(Command(nid, verb, payload));
  }

  std::unique_ptr<Codec> codec_;
};

TEST_F(CodecA, ParametersAnswerTheDescription) {
  struct Case {
    UCHAR nid, parameter;
    ULONG expected;
  };
  // The group reports 0x1D widgets from node 2, so 0x1E is the last and node 0x30 answers 0. In
  // the amplifier value 0x80025757 bit 31 is mute, 0x02 means steps of 0.75 dB, and the two 0x57
  // are the step count and the 0 dB offset.
  const Case cases[] = {
      {0x00, 0x00, product_ids::kCodecA}, {0x00, 0x02, 0x00100100}, {0x00, 0x04, 0x00010001},
      {0x01, 0x04, 0x0002001D},           {0x01, 0x05, 0x00000001}, {0x01, 0x0A, 0x000E0560},
      {0x01, 0x0B, 0x00000001},           {0x01, 0x0D, 0x80051F17}, {0x01, 0x12, 0x80025757},
      {0x02, 0x09, 0x00000005},           {0x02, 0x12, 0x80025757}, {0x02, 0x0A, 0x00000000},
      {0x07, 0x09, 0x0000021D},           {0x07, 0x0A, 0x000E0160}, {0x07, 0x0B, 0x00000005},
      {0x07, 0x12, 0x80000000},           {0x08, 0x09, 0x0010010B}, {0x10, 0x09, 0x00200103},
      {0x10, 0x0E, 0x00000005},           {0x10, 0x0D, 0x80051F17}, {0x11, 0x09, 0x00700000},
      {0x13, 0x09, 0x00200185},           {0x14, 0x09, 0x00400181}, {0x14, 0x0C, 0x00000014},
      {0x14, 0x0D, 0x00000000},           {0x18, 0x12, 0x00270303}, {0x18, 0x0C, 0x0000001C},
      {0x1A, 0x0D, 0x00270300},           {0x1D, 0x0E, 0x00000000}, {0x30, 0x09, 0x00000000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Verb(c.nid, 0xF00, c.parameter), c.expected)
        << "node " << int(c.nid) << " parameter " << int(c.parameter);

  EXPECT_EQ(Verb(0x14, 0xF1C), 0x01014010u);
  EXPECT_EQ(Verb(0x18, 0xF1C), 0x02214020u);
  EXPECT_EQ(Verb(0x1D, 0xF1C), 0x80320170u);
  EXPECT_EQ(Verb(0x01, 0xF20), product_ids::kReferenceRangeA + 2);
}

TEST_F(CodecA, ConnectionListEntriesFromTheIndexOn) {
  // Four short entries fit in one response, the first in the lowest byte. The list is 1A, 1B, 1C,
  // 1D, 11; a read from index 2 starts at 1C and fills the space past the end with zero.
  EXPECT_EQ(Verb(0x10, 0xF02, 0), 0x1D1C1B1Au);
  EXPECT_EQ(Verb(0x10, 0xF02, 2), 0x00111D1Cu);
  EXPECT_EQ(Verb(0x10, 0xF02, 4), 0x00000011u);
  EXPECT_EQ(Verb(0x0C, 0xF02, 0), 0x00001002u);
  EXPECT_EQ(Verb(0x1D, 0xF02, 0), 0u) << "no connection list";

  CodecDescription description;
  std::string error;
  ASSERT_TRUE(
      ParseCodecDescription("codec\n vendor_id codec_a\nnode 1 audio_group\nnode 2 output_converter\n"
                            "node 3 selector\n connections long 2 4 2\nnode 4 output_converter\n",
                            "long.codec", &description, &error))
      << error;
  Codec longForm(std::move(description));
  // Bit 7 marks the long form and the rest is the length, 3. Long entries take 16 bits, so a
  // response holds two and the third is read from index 2.
  EXPECT_EQ(longForm.Execute(Command(3, 0xF00, 0x0E)), 0x83u);
  EXPECT_EQ(longForm.Execute(Command(3, 0xF02, 0)), 0x00040002u);
  EXPECT_EQ(longForm.Execute(Command(3, 0xF02, 2)), 0x00000002u);
}

TEST_F(CodecA, AmplifiersRoundTripPerSideAndIndexUntilFunctionReset) {
  struct Case {
    const char* what;
    UCHAR nid;
    // Bit 15 selects output, 14 input, 13 left and 12 right; bits 8 to 11 hold the input index,
    // bit 7 mute and the low seven bits the gain. 0x7205 therefore sets input 2 on both sides to
    // gain 5.
    USHORT set;  // verb 3 payload
    // Bit 15 selects output and bit 13 left; when clear they mean input and right. The low bits
    // are the input index.
    USHORT get;  // verb 0xB payload
    ULONG expected;
  };
  const Case cases[] = {
      {"converter output, left", 0x02, 0xA000 | 0x30, 0xA000, 0x30},
      {"converter output, right untouched", 0x02, 0xA000 | 0x30, 0x8000, 0x57},
      {"converter output, right muted", 0x03, 0x9000 | 0x80 | 0x10, 0x8000, 0x90},
      {"mixer input 2, left", 0x10, 0x7000 | 0x0200 | 0x05, 0x2002, 0x05},
      {"mixer input 2, right", 0x10, 0x7000 | 0x0200 | 0x05, 0x0002, 0x05},
      {"mixer input 1 untouched", 0x10, 0x7000 | 0x0200 | 0x05, 0x2001, 0x97},
      {"gain held to the step count", 0x0C, 0xB000 | 0x7F, 0xA000, 0x57},
      {"mute dropped without mute", 0x18, 0xB000 | 0x80 | 0x02, 0xA000, 0x02},
      {"index past the inputs ignored", 0x0F, 0x7000 | 0x0500 | 0x01, 0x2005, 0x00},
      {"no amplifier there", 0x14, 0xF000 | 0x11, 0xA000, 0x00},
  };
  // All power-on values are read before the first set, because several cases share an amplifier
  // and would otherwise record changed values.
  std::vector<ULONG> powerOn;
  for (const Case& c : cases) powerOn.push_back(Verb(c.nid, 0xB, c.get));
  for (const Case& c : cases) {
    Verb(c.nid, 0x3, c.set);
    EXPECT_EQ(Verb(c.nid, 0xB, c.get), c.expected) << c.what;
  }
  EXPECT_EQ(codec_->Amp(0x10, AmpDirection::Input, AmpSide::Right, 2), (AmpState{0x05, false}));

  // Verb 0x7FF on the function group resets its widgets, which must bring back each value saved
  // above.
  Verb(0x01, 0x7FF);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Verb(cases[i].nid, 0xB, cases[i].get), powerOn[i]) << cases[i].what;
  EXPECT_EQ(powerOn[1], 0x57u) << "power-on: 0 dB (the offset), unmuted as the description says";
  // 0x97 is the mute bit 0x80 with gain 0x17, the offset that the mixer's input amplifier reports.
  EXPECT_EQ(powerOn[5], 0x97u) << "power-on: 0 dB (the offset), muted by default";
}

TEST_F(CodecA, WidgetControlsRoundTripAndFunctionResetRestoresThem) {
  struct Case {
    const char* what;
    UCHAR nid;
    ULONG setVerb, setPayload, getVerb;
    // Both values are listed because not everything resets: the configuration default and the
    // subsystem id keep what was written.
    ULONG afterSet, afterReset;
  };
  const ULONG board = product_ids::kReferenceRangeA + 2;
  // The order matters. The category code reads 0x0521 because the case before it left 0x21 in the
  // low byte, and the widget reads 0x33 despite asking for state 1 because the group was put in
  // state 3 just before.
  const Case cases[] = {
      {"pin control", 0x14, 0x707, 0x40, 0xF07, 0x40, 0},
      {"converter stream and channel", 0x02, 0x706, 0x52, 0xF06, 0x52, 0},
      {"converter format", 0x02, 0x2, 0x4011, 0xA, 0x4011, 0},
      {"digital control", 0x07, 0x70D, 0x21, 0xF0D, 0x21, 0},
      {"category code", 0x07, 0x70E, 0x05, 0xF0D, 0x0521, 0},
      {"digital control on an analog converter", 0x02, 0x70D, 0x01, 0xF0D, 0, 0},
      {"unsolicited enable and tag", 0x14, 0x708, 0x85, 0xF08, 0x85, 0},
      {"unsolicited on a widget that cannot", 0x1D, 0x708, 0x85, 0xF08, 0, 0},
      {"group power state", 0x01, 0x705, 0x03, 0xF05, 0x33, 0x00},
      {"widget follows the group", 0x02, 0x705, 0x01, 0xF05, 0x33, 0x00},
      {"configuration default byte 0", 0x14, 0x71C, 0x0F, 0xF1C, 0x0101400F, 0x0101400F},
      {"subsystem id byte 0", 0x01, 0x720, 0x34, 0xF20, (board & ~0xFFu) | 0x34, (board & ~0xFFu) | 0x34},
  };
  for (const Case& c : cases) {
    Verb(c.nid, c.setVerb, c.setPayload);
    EXPECT_EQ(Verb(c.nid, c.getVerb), c.afterSet) << c.what;
  }
  // Payload 0x52 carries the stream in its upper four bits and the channel in its lower four.
  EXPECT_EQ(codec_->Converter(0x02).stream, 5);
  EXPECT_EQ(codec_->Converter(0x02).channel, 2);
  EXPECT_TRUE(codec_->Unsolicited(0x14).enabled);
  EXPECT_EQ(codec_->Unsolicited(0x14).tag, 5);
  // One reset comes after all the sets, so no case may undo an earlier one before this point.
  Verb(0x01, 0x7FF);
  for (const Case& c : cases) EXPECT_EQ(Verb(c.nid, c.getVerb), c.afterReset) << c.what << " after reset";
}

TEST_F(CodecA, JacksReportPresenceAndRaiseUnsolicitedResponsesWhenEnabled) {
  std::vector<ULONG> responses;
  codec_->SetUnsolicitedHandler([&](ULONG response) { responses.push_back(response); });

  EXPECT_EQ(Verb(0x14, 0xF09), 0x80000000u) << "plugged at power-on";
  codec_->SetJackPresence(0x14, false);
  EXPECT_EQ(Verb(0x14, 0xF09), 0u);
  EXPECT_TRUE(responses.empty()) << "not enabled yet";

  // Bit 7 of 0x85 enables responses and the low bits are the tag, 5.
  Verb(0x14, 0x708, 0x85);
  codec_->SetJackPresence(0x14, true);
  codec_->SetJackPresence(0x14, true);  // no change, no response
  codec_->SetJackPresence(0x14, false);
  // The tag starts at bit 26 and bit 0 tells presence: plugged gives 5 << 26 | 1, unplugged 5 <<
  // 26. The repeated plug in between adds nothing.
  EXPECT_EQ(responses, (std::vector<ULONG>{5u << 26 | 1, 5u << 26}));

  responses.clear();
  Verb(0x1E, 0x708, 0x86);  // the speaker can neither detect nor send
  codec_->SetJackPresence(0x1E, true);
  Verb(0x13, 0x708, 0x83);
  codec_->RaiseUnsolicited(0x13, 2, 7);
  // The tag 3 is at bit 26, the second argument at bit 21 and the payload at the bottom. A single
  // entry also proves that the speaker sent nothing.
  EXPECT_EQ(responses, (std::vector<ULONG>{3u << 26 | 2u << 21 | 7}));
}

TEST_F(CodecA, DataPathsFollowMixersAndSelectedConnections) {
  // Each pair is a pin and the converter whose stream it plays; converter 0x02 feeds two pins.
  const std::pair<UCHAR, UCHAR> feeds[] = {
      {0x14, 0x02}, {0x17, 0x05}, {0x18, 0x06}, {0x19, 0x07}, {0x1E, 0x02}};
  for (auto [pin, converter] : feeds) EXPECT_EQ(codec_->ConverterFeeding(pin), converter) << int(pin);
  const std::pair<UCHAR, UCHAR> records[] = {{0x08, 0x1A}, {0x09, 0x1B}, {0x0A, 0x1C}, {0x0B, 0x1D}};
  for (auto [converter, pin] : records) EXPECT_EQ(codec_->PinRecordedBy(converter), pin) << int(converter);

  CodecDescription description;
  std::string error;
  ASSERT_TRUE(
      ParseCodecDescription("codec\n vendor_id codec_a\nnode 1 audio_group\nnode 2 output_converter\n"
                            "node 3 output_converter\nnode 4 pin\n pin_caps output\n connections 2 3\n",
                            "select.codec", &description, &error))
      << error;
  Codec selecting(std::move(description));
  // Converter 2 plays stream 1, converter 3 stream 2: the jack hears the stream of the one it selects.
  const USHORT format = *EncodeStreamFormat(48000, 16, 2);
  for (UCHAR converter : {2, 3}) {
    selecting.Execute(Command(converter, 0x2, format));
    // The stream number goes in the upper four bits: converter 2 gets 0x10 and converter 3 gets
    // 0x20, both from channel 0.
    selecting.Execute(Command(converter, 0x706, (converter - 1u) << 4));
  }
  auto jack = std::make_shared<MemoryRecorder>();
  selecting.SetSink(4, jack);
  const BYTE frame[4] = {1, 2, 3, 4};
  // The recorder is cleared first, so data left by an earlier call cannot count as heard.
  auto heard = [&](UCHAR stream) {
    jack->Clear();
    selecting.ReceiveRender(stream, format, frame, 1);
    return !jack->Data().empty();
  };
  EXPECT_EQ(selecting.ConverterFeeding(4), 2);
  EXPECT_TRUE(heard(1));
  EXPECT_FALSE(heard(2));
  // The payload is an index into the pin's connection list, not a node number: entry 1 of "2 3" is
  // node 3.
  selecting.Execute(Command(4, 0x701, 1));
  EXPECT_EQ(selecting.Execute(Command(4, 0xF01, 0)), 1u);
  EXPECT_EQ(selecting.ConverterFeeding(4), 3);
  EXPECT_FALSE(heard(1));
  EXPECT_TRUE(heard(2));
  selecting.Execute(Command(4, 0x701, 2));  // past the list: ignored
  // The list has two entries, so index 2 is refused and the earlier choice, 1, stays.
  EXPECT_EQ(selecting.ConnectionSelect(4), 1);
}

// 16-bit stereo frames of one constant per side.
std::vector<BYTE> Frames16(SHORT left, SHORT right, size_t frames) {
  std::vector<BYTE> data(frames * 4);
  for (size_t f = 0; f < frames; ++f) {
    std::memcpy(data.data() + 4 * f, &left, 2);
    std::memcpy(data.data() + 4 * f + 2, &right, 2);
  }
  return data;
}

// The index counts samples, not frames: in stereo data 0 is the first left sample and 1 the first
// right one. Copying avoids reading a SHORT through a byte pointer.
SHORT Sample16(const std::vector<BYTE>& data, size_t index) {
  SHORT value;
  std::memcpy(&value, data.data() + 2 * index, 2);
  return value;
}

TEST_F(CodecA, AmplifiersOnTheJacksPathSetItsLevel) {
  const USHORT format = *EncodeStreamFormat(48000, 16, 2);
  Verb(0x02, 0x2, format);
  Verb(0x02, 0x706, 0x10);  // stream 1, channel 0
  auto jack = std::make_shared<MemoryRecorder>();
  codec_->SetSink(0x14, jack);
  const std::vector<BYTE> sent = Frames16(8000, -8000, 16);
  auto play = [&] {
    jack->Clear();
    codec_->ReceiveRender(1, format, sent.data(), 16);
    return jack->Data();
  };
  EXPECT_EQ(play(), sent) << "every amplifier on the path at its power-on 0 dB";

  // 16 steps of 0.75 dB down on the converter, both sides: -12 dB.
  Verb(0x02, 0x3, 0xB000 | (0x57 - 16));
  const std::vector<BYTE> lowered = play();
  // Rounding to whole 16-bit samples moves a level near 2010 by much less than 0.01 dB. The right
  // side is divided by -8000 to keep the logarithm's argument positive.
  EXPECT_NEAR(20 * std::log10(Sample16(lowered, 0) / 8000.0), -12.0, 0.01);
  EXPECT_NEAR(20 * std::log10(Sample16(lowered, 1) / -8000.0), -12.0, 0.01);
  // The jack mixer's input amplifier of the converter's connection mutes the jack; the other input does not.
  Verb(0x02, 0x3, 0xB000 | 0x57);
  // Node 0x0C lists 0x02 and then 0x10, so index 1 is the input from the other mixer and muting it
  // must leave the converter's sound alone.
  Verb(0x0C, 0x3, 0x7000 | 0x0100 | 0x80);
  EXPECT_EQ(play(), sent);
  // Index 0 is the converter's own input, and 0x6000 selects input and left, so the right side
  // must come through unchanged.
  Verb(0x0C, 0x3, 0x6000 | 0x80);  // left only
  const std::vector<BYTE> leftMuted = play();
  EXPECT_EQ(Sample16(leftMuted, 0), 0);
  EXPECT_EQ(Sample16(leftMuted, 1), -8000);
  Verb(0x0C, 0x3, 0x7000);
  EXPECT_EQ(play(), sent) << "back at 0 dB, unmuted";
}

TEST_F(CodecA, TheJackKeepsOnlyTheStreamFormatsValidBitsAtEveryGain) {
  // 20 valid bits in 32-bit containers: the converter drops the low 12 bits of what the link carries.
  const USHORT format = *EncodeStreamFormat(48000, 20, 2);
  Verb(0x02, 0x2, format);
  Verb(0x02, 0x706, 0x10);
  auto jack = std::make_shared<MemoryRecorder>();
  codec_->SetSink(0x14, jack);
  // Both values have bits set in their low 12, so the check below fails if the converter passes
  // them on. At unity 0x12345678 should lose its 0x678.
  const LONG sent[2] = {0x12345678, -0x12345678};
  struct Case {
    const char* gain;
    ULONG converterAmp;
  };
  // Scaling by -12 dB can fill the low bits again, so the second case checks that they are dropped
  // after the gain as well as before it.
  for (const Case& c : {Case{"unity", 0xB000 | 0x57}, Case{"-12 dB", 0xB000 | (0x57 - 16)}}) {
    SCOPED_TRACE(c.gain);
    Verb(0x02, 0x3, c.converterAmp);
    jack->Clear();
    codec_->ReceiveRender(1, format, reinterpret_cast<const BYTE*>(sent), 1);
    const std::vector<BYTE> heard = jack->Data();
    ASSERT_EQ(heard.size(), 8u);
    for (size_t channel = 0; channel < 2; ++channel) {
      LONG value;
      std::memcpy(&value, heard.data() + 4 * channel, 4);
      EXPECT_EQ(value & 0xFFF, 0) << std::hex << value;
      // Silence would also have clear low bits, so the sample must not be zero.
      EXPECT_NE(value, 0);
    }
  }
}

TEST_F(CodecA, AmplifiersOnTheRecordingPathSetItsLevel) {
  const USHORT format = *EncodeStreamFormat(48000, 16, 2);
  Verb(0x09, 0x2, format);
  Verb(0x09, 0x706, 0x20);  // stream 2, channel 0
  // A source with the same value on both sides, so any difference between the recorded channels
  // comes from the amplifiers.
  struct Constant : AudioSource {
    void Read(const PcmFormat& f, BYTE* data, size_t frames) override {
      const std::vector<BYTE> block = Frames16(1000, 1000, frames);
      std::memcpy(data, block.data(), block.size());
      (void)f;
    }
  };
  // Pin 0x1B is the one converter 0x09 records, as the data path test shows.
  codec_->SetSource(0x1B, std::make_shared<Constant>());
  std::vector<BYTE> buffer(16 * 4);
  // Returns the first left and right samples of a newly filled buffer, so each call reflects the
  // amplifier settings at that moment.
  auto record = [&] {
    codec_->ProduceCapture(2, format, buffer.data(), 16);
    return std::pair{Sample16(buffer, 0), Sample16(buffer, 1)};
  };
  EXPECT_EQ(record(), (std::pair<SHORT, SHORT>{1000, 1000}));
  Verb(0x1B, 0x3, 0x7000 | 0x01);  // the pin's boost: one step of 10 dB
  const auto boosted = record();
  // 10 dB is a factor of about 3.162, so 1000 becomes about 3162, still far below the 16-bit
  // limit.
  EXPECT_NEAR(20 * std::log10(boosted.first / 1000.0), 10.0, 0.01);
  // 0x5000 selects input and right only. The left side must therefore keep its boosted level in
  // the last check.
  Verb(0x09, 0x3, 0x5000 | 0x80 | 0x0B);  // the converter's input, right side muted
  EXPECT_EQ(record().second, 0);
  EXPECT_EQ(record().first, boosted.first);
}

}  // namespace
}  // namespace sim::hw
