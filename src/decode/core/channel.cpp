#include "decode/core/channel.h"

#include <algorithm>
#include <cmath>

namespace tapetone::decode {

namespace {

// A delay between the channels shorter than this (microseconds) leads neither way.
constexpr double DELAY_NONE_US = 5;

}  // namespace

ChannelFigures program_channel(const BlockChannel* header, const BlockChannel* data, double span,
                               double speed) {
  ChannelFigures f;
  const BlockChannel* blocks[2] = {header, data};
  double nominal = 0, heard = 0, seconds = 0, wow = 0, flutter = 0, tt = 0, tv = 0;
  for (const BlockChannel* b : blocks) {
    if (b == nullptr) continue;
    f.known = true;
    nominal += b->nominal;
    heard += b->heard;
    seconds += b->seconds;
    wow += b->wow_square;
    flutter += b->flutter_square;
    tt += b->time_square;
    tv += b->time_speed;
  }
  if (!f.known) return f;
  // The block that says most: the data block, else the header.
  const BlockChannel& main = data != nullptr ? *data : *header;
  f.speed = heard > 0 ? nominal / heard : speed;
  if (seconds > 0) {
    f.wow = 100 * std::sqrt(wow / seconds);
    f.flutter = 100 * std::sqrt(flutter / seconds);
  }
  if (tt > 0 && f.speed > 0) f.drift = 100 * tv / tt * std::max(0.0, span) / f.speed;
  const BlockChannel& loud = main.peak >= 0 ? main : (header != nullptr ? *header : main);
  if (loud.peak > 0) f.level = std::max(-120.0, 20 * std::log10(loud.peak));
  f.clipped = loud.clipped;
  // The noise of the quiet before the program's first leader (the data
  // block's follows its header too closely to have any of its own).
  const BlockChannel* quiet = nullptr;
  for (const BlockChannel* b : blocks)
    if (b != nullptr && b->noise >= 0 && quiet == nullptr) quiet = b;
  if (quiet != nullptr && loud.peak >= 0) {
    f.snr_known = true;
    const double signal = std::max(0.0, loud.power - quiet->noise);
    if (quiet->noise <= 0)
      f.snr = SNR_CEILING;
    else
      f.snr = signal > 0 ? std::min(SNR_CEILING, 10 * std::log10(signal / quiet->noise)) : 0;
  }
  f.inverted = main.inverted;
  f.track = main.track;
  f.stereo = main.stereo;
  f.delay_known = main.delay_known;
  if (f.stereo && f.delay_known) {
    f.delay_us = std::fabs(main.delay) * 1e6;
    f.leads = f.delay_us < DELAY_NONE_US ? 0 : main.delay > 0 ? -1 : 1;
  }
  return f;
}

const char* track_name(TrackKind track) {
  switch (track) {
    case TrackKind::left:
      return "left";
    case TrackKind::right:
      return "right";
    case TrackKind::sum:
      return "sum";
    case TrackKind::mono:
      break;
  }
  return "mono";
}

}  // namespace tapetone::decode
