// The speaker test's channels and the speaker pictures that stand for them on the setting and surround
// pages.
#pragma once

#include <string>

inline constexpr int kSpeakerTestChannels = 8;

// The picture of each test channel, by channel.
extern const char16_t* const kSpeakerImageNames[kSpeakerTestChannels];

// 0 for a name that is no speaker picture.
int ChannelFromImageName(const std::u16string& name);
// Empty outside 0..7.
std::u16string ImageNameFromChannel(int channel);
