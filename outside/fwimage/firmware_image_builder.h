// Firmware image files of the card, built from a readable description: the image layout the firmware
// program reads (magic, length code, checksum, data offset, the identity record at the start of the data
// region) filled with a seeded payload, and the faults that tests give the program to refuse.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace fwimage {

enum class ImageFault {
  None,
  WrongChecksum,    // the checksum byte off by one
  FlippedDataByte,  // a data byte changed after the checksum was taken
  BadMagic,
  NoLengthFlag,     // byte 6 without bit 4
  ZeroSum,          // the data region sums to 0 modulo 256
  CutShort,         // the file ends one byte before its data region does
  Under24,          // the file ends inside the header
  Over65535,        // the file padded past 65535 bytes
};

struct ImageDescription {
  USHORT deviceId = 0;
  USHORT vendorId = 0;
  ULONG subsystemId = 0;
  BYTE revision = 0;
  USHORT lengthCode = 0;  // data region = length code × 8 bytes; 12 bits
  BYTE dataOffset = 1;    // in units of 256 bytes
  ULONG seed = 1;
  ImageFault fault = ImageFault::None;
  long fileBytes = -1;    // cut or pad (0xFF) the file to this size; -1: the image's own size
};

// The card's identity: its controller's vendor and device id and the reference board's subsystem id.
ImageDescription CardIdentity();

// One statement per line, "key value", '#' starts a comment (see images/README.md). False with
// "<line>: <what>" in *error for a malformed description.
bool ParseImageDescription(std::string_view text, ImageDescription* description, std::string* error);

std::vector<BYTE> BuildImage(const ImageDescription& description);

}  // namespace fwimage
