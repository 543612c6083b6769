// Guidance while a tape plays, in words, for the live line of --listen and
// the page's Listen alike: the delay between the channels as an azimuth
// meter, and what to change when the level is too low for the noise, the
// signal is flattened at full scale, or one channel is clearly better.
#pragma once

#include <string>
#include <vector>

#include "decode/core/channel.h"

namespace tapetone::decode {

// Below this signal to noise ratio (dB) the level is too low for the noise.
constexpr double ADVICE_SNR = 20;
// Below this peak (dBFS) the level is too low whatever the noise.
constexpr double ADVICE_LEVEL = -30;
// A share of samples at full scale from which the signal counts as flattened.
constexpr double ADVICE_CLIPPED = 0.001;
// One channel this many dB better (signal to noise, or level where a channel
// has next to no signal) is clearly the better one.
constexpr double ADVICE_BETTER = 6;
// Between the channels, a delay below this (microseconds) is in step.
constexpr double ADVICE_IN_STEP = 5;

// The azimuth meter for two channels once a leader gave the delay: "right
// 0.16 ms behind left" (turning the head's azimuth screw until it reads 0
// brings the short cycles back), or "channels in step"; empty otherwise.
std::string azimuth_text(const LiveFigures& live);

// The advice, one part a line: "level too low for the noise (SNR 14 dB): turn
// it up" or "level low (-34 dBFS): turn it up", "flattened at full scale: turn
// it down", "left channel clearly better (SNR 30 dB, right 18 dB)"; none when
// there is nothing to change or no leader is heard.
std::vector<std::string> advice_lines(const LiveFigures& live);

// What guides the recording beside the speed, polarity and level, a line
// each: the azimuth meter, then the advice; none while no leader is heard.
std::vector<std::string> guidance_lines(const LiveFigures& live);

// The same as one text, its lines joined by "; " (for the page's one line).
std::string guidance_text(const LiveFigures& live);

}  // namespace tapetone::decode
