/*
 * Translates between test channels and picture names through one table whose index is the channel
 * number, so reordering its entries changes which picture stands for which sound.
 */
#include "panel/handlers/speaker_channels.h"

const char16_t* const kSpeakerImageNames[kSpeakerTestChannels] = {
    u"ImgLF", u"ImgRF", u"ImgLB", u"ImgRB", u"ImgCenter", u"ImgWoofer", u"ImgLS", u"ImgRS",
};

int ChannelFromImageName(const std::u16string& name) {
  for (int channel = 0; channel < kSpeakerTestChannels; ++channel)
    if (name == kSpeakerImageNames[channel]) return channel;
  return 0;
}

std::u16string ImageNameFromChannel(int channel) {
  if (channel < 0 || channel >= kSpeakerTestChannels) return {};
  return kSpeakerImageNames[channel];
}
