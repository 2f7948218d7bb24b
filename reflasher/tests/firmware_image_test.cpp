// The firmware image: header conversion, checksum, loading the generated image files, comparison and
// the update rule.
#include "reflasher/firmware_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/hw/codec_ids.h"
#include "platform/win32/tests/user_machine_test.h"

namespace {

// Takes the header's bytes in file order and pads them with zeros to 24, so a test spells out just
// the leading bytes it cares about.
FirmwareImageHeader RawHeader(std::vector<BYTE> bytes) {
  bytes.resize(24);
  FirmwareImageHeader header;
  std::memcpy(&header, bytes.data(), 24);
  return header;
}

TEST(FirmwareHeader, ConvertsOnlyAMarkedHeader) {
  FWOperator op;
  // The second byte is one off the marker 0x56 0x52.
  FirmwareImageHeader bad = RawHeader({0x56, 0x53, 0, 0, 0, 0, 0x12, 0x34});
  EXPECT_EQ(op.ParseImage(nullptr, &bad), 0);
  // The marker is right, but byte 6 lacks the 0x10 bit that the accepted header below has.
  FirmwareImageHeader noFlag = RawHeader({0x56, 0x52, 0, 0, 0, 0, 0x02, 0x34});
  EXPECT_EQ(op.ParseImage(nullptr, &noFlag), 0);
  // Bytes 6 and 7 read as 0x1234: 0x1000 is the flag, and 0x234 = 564 units of 8 bytes give 4512.
  // The offset comes from byte 10 alone, 2 × 256 = 512; the 0x99 after it is dropped.
  FirmwareImageHeader header = RawHeader({0x56, 0x52, 1, 2, 3, 4, 0x12, 0x34, 0xC9, 0x77, 0x02, 0x99});
  ASSERT_EQ(op.ParseImage(nullptr, &header), 1);
  EXPECT_EQ(+header.magic, kFirmwareMagic);
  EXPECT_EQ(+header.dataLength, 4512);  // 0x234 × 8
  EXPECT_EQ(+header.checksum, 0xC9);    // byte 9 cleared
  EXPECT_EQ(+header.dataOffset, 512);
  EXPECT_EQ(header.notInterpreted[3], 4);
}

// An image of a 16-byte data region at 256 whose bytes sum to `sum`.
std::vector<BYTE> ImageWithSum(BYTE sum, BYTE checksum) {
  std::vector<BYTE> image(256 + 16, 0);
  image[0] = 0x56;
  image[1] = 0x52;
  // The flag plus a length of 2 units of 8 bytes; byte 10 then puts the data at 1 × 256. The
  // single nonzero data byte is the region's last, so a sum that stopped short would miss it.
  image[6] = 0x10;
  image[7] = 2;
  image[8] = checksum;
  image[10] = 1;
  image[256 + 15] = sum;
  return image;
}

TEST(FirmwareHeader, ChecksumIs256MinusTheDataSum) {
  FWOperator op;
  auto valid = [&](BYTE sum, BYTE checksum) {
    std::vector<BYTE> image = ImageWithSum(sum, checksum);
    FirmwareImageHeader header;
    std::memcpy(&header, image.data(), 24);
    // With a null image ParseImage converts the raw header in place; the second call takes the
    // converted header together with the image and checks the sum.
    EXPECT_EQ(op.ParseImage(nullptr, &header), 1);
    return op.ParseImage(image.data(), &header);
  };
  // 0x37 + 0xC9 = 0x100, so the pair matches; 0xC8 is one short.
  EXPECT_EQ(valid(0x37, 0xC9), 1);
  EXPECT_EQ(valid(0x37, 0xC8), 0);
  EXPECT_EQ(valid(0x01, 0xFF), 1);
  // A data sum of 0 would need the checksum 256, which no byte can hold, so all 256 values are
  // refused, 0 included.
  for (int checksum = 0; checksum < 256; ++checksum) EXPECT_EQ(valid(0, BYTE(checksum)), 0) << checksum;
}

class FirmwareFiles : public sim::testing::UserMachineTest {
 protected:
  // The generated image `name`.bin in the machine; its path there.
  std::u16string Install(const std::string& name) {
    std::filesystem::copy_file(std::filesystem::path(RV_FWIMAGE_DIR) / (name + ".bin"),
                               machine_->ProgramDataDir() / (name + ".bin"),
                               std::filesystem::copy_options::overwrite_existing);
    std::u16string path = u"C:\\ProgramData\\";
    // Widens char by char, which is enough for the plain ASCII names used here.
    for (char c : name + ".bin") path += char16_t(c);
    return path;
  }
  FWOperator op_;
};

TEST_F(FirmwareFiles, GeneratedImagesLoadOrAreRefused) {
  struct Case {
    const char* name;
    int valid;
    BYTE revision;
  } cases[] = {
      {"card_rev2", 1, 2},         {"card_rev3", 1, 3},       {"other_device", 1, 3},
      {"wrong_checksum", 0, 0},    {"flipped_data_byte", 0, 0}, {"bad_magic", 0, 0},
      {"no_length_flag", 0, 0},    {"zero_sum", 0, 0},        {"cut_short", 0, 0},
      {"under_24", 0, 0},          {"over_65535", 0, 0},      {"past_part_end", 0, 0},
  };
  for (const Case& c : cases) {
    FirmwareImageHeader header{};
    FirmwareImage image;
    EXPECT_EQ(op_.LoadImageFile(Install(c.name).c_str(), &header, &image), c.valid) << c.name;
    // Refused images are checked by the return value alone; the revision 0 in their rows is a
    // filler.
    if (!c.valid) continue;
    // The image keeps a pointer to the caller's header, so that header has to live as long as the
    // image is used.
    EXPECT_EQ(image.header, &header);
    EXPECT_EQ(image.count, 8192) << c.name;
    EXPECT_EQ(+header.vendorId, product_ids::kControllerVendorId);
    // An image for another device still loads; refusing it is left to the update rule, tested
    // below.
    EXPECT_EQ(+header.deviceId, std::string(c.name) == "other_device" ? 0x0B20 : product_ids::kControllerDeviceId);
    EXPECT_EQ(+header.subsystemId, product_ids::kReferenceRangeA + 2);
    EXPECT_EQ(+header.revisionId, c.revision);
  }
  FirmwareImageHeader header{};
  FirmwareImage image;
  EXPECT_EQ(op_.LoadImageFile(u"C:\\ProgramData\\missing.bin", &header, &image), 0);
  EXPECT_EQ(op_.LoadImageFile(u"", &header, &image), 0);
  EXPECT_EQ(op_.LoadImageFile(nullptr, &header, &image), 0);
}

TEST_F(FirmwareFiles, ComparesTheCommonPrefix) {
  FirmwareImageHeader header{};
  FirmwareImage file;
  ASSERT_EQ(op_.LoadImageFile(Install("card_rev3").c_str(), &header, &file), 1);
  FirmwareImage card;
  // 4000 bytes against the file's 8192: the comparison stops at the shorter count, so the missing
  // tail is no difference.
  card.count = 4000;
  card.buffer.reset(new BYTE[card.count]);
  std::memcpy(card.buffer.get(), file.buffer.get(), card.count);
  EXPECT_EQ(op_.CompareImages(&card, &file), 0);  // the file is longer
  card.buffer[3001] ^= 1;
  // The result is 1 when the first image has the smaller byte and -1 when it has the larger. The
  // flip can go either way, so the expected sign is worked out from the bytes.
  EXPECT_EQ(op_.CompareImages(&card, &file), card.buffer[3001] < file.buffer[3001] ? 1 : -1);
  EXPECT_EQ(op_.CompareImages(&file, &card), card.buffer[3001] < file.buffer[3001] ? -1 : 1);
  FirmwareImage empty;
  // An empty or null image gives -1 on either side, so -1 does not by itself mean that the first
  // image is larger.
  EXPECT_EQ(op_.CompareImages(&empty, &file), -1);
  EXPECT_EQ(op_.CompareImages(&file, &empty), -1);
  EXPECT_EQ(op_.CompareImages(nullptr, &file), -1);
}

TEST(UpdateRule, Table) {
  auto header = [](USHORT device, USHORT vendor, BYTE revision) {
    FirmwareImageHeader h{};
    h.deviceId = device;
    h.vendorId = vendor;
    h.revisionId = revision;
    h.subsystemId = 0x12345678;
    return h;
  };
  // An id of 0xFFFF in the file refuses the update even for an erased card. On the card it demands
  // the update whatever the revisions are, as with file revision 0 against 7. Otherwise both ids
  // must match and the file's revision must be higher; a card revision of 0xFF counts as plain
  // 255.
  struct Case {
    const char* what;
    FirmwareImageHeader file, card;
    int required;
  } cases[] = {
      {"newer file", header(0x0A10, 0xFA17, 3), header(0x0A10, 0xFA17, 2), 1},
      {"equal revisions", header(0x0A10, 0xFA17, 3), header(0x0A10, 0xFA17, 3), 0},
      {"card revision 0xFF", header(0x0A10, 0xFA17, 3), header(0x0A10, 0xFA17, 0xFF), 0},
      {"older file", header(0x0A10, 0xFA17, 2), header(0x0A10, 0xFA17, 3), 0},
      {"file device 0xFFFF", header(0xFFFF, 0xFA17, 3), header(0xFFFF, 0xFFFF, 0xFF), 0},
      {"file vendor 0xFFFF", header(0x0A10, 0xFFFF, 3), header(0x0A10, 0xFA17, 2), 0},
      {"erased card", header(0x0A10, 0xFA17, 3), header(0xFFFF, 0xFFFF, 0xFF), 1},
      {"card vendor 0xFFFF", header(0x0A10, 0xFA17, 0), header(0x0A10, 0xFFFF, 7), 1},
      {"another device", header(0x0B20, 0xFA17, 3), header(0x0A10, 0xFA17, 2), 0},
      {"another vendor", header(0x0A10, 0xFA18, 3), header(0x0A10, 0xFA17, 2), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUpdateRequired(c.file, c.card), c.required) << c.what;
}

}  // namespace
