/*
 * Puts the live measurements of a recording into short phrases for the user. advice_lines judges
 * level and noise and, through better_by, compares two channels; guidance_lines sets the azimuth
 * reading before that advice, and guidance_text joins the result into one line. Advice and
 * guidance stay empty until live.tone is set, while azimuth_text depends only on the channel count
 * and a known delay.
 */
#include "decode/report/guidance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tapetone::decode {

namespace {

// The channel's figure to compare the two by: its signal to noise where
// both were measured, else its level.
bool better_by(const LiveFigures& live, int& better, double& a, double& b, bool& by_snr) {
  const LiveChannel& l = live.channel[0];
  const LiveChannel& r = live.channel[1];
  if (!l.heard || !r.heard) return false;
  // An SNR cannot be weighed against a level, so one channel without a measured SNR moves both to
  // level. The out parameters may be written even when the result is false; they count only when
  // it is true.
  by_snr = l.snr_known && r.snr_known;
  a = by_snr ? l.snr : l.level;
  b = by_snr ? r.snr : r.level;
  if (std::fabs(a - b) < ADVICE_BETTER) return false;
  better = a > b ? 0 : 1;
  return true;
}

}  // namespace

std::string azimuth_text(const LiveFigures& live) {
  if (live.channels < 2 || !live.delay_known) return "";
  const double us = live.delay_us;
  if (std::fabs(us) < ADVICE_IN_STEP) return "channels in step";
  // A positive delay means that the right channel lags: 160 microseconds read "right 0.16 ms
  // behind left".
  char text[64];
  std::snprintf(text, sizeof text, "%s %.2f ms behind %s", us > 0 ? "right" : "left",
                std::fabs(us) / 1000, us > 0 ? "left" : "right");
  return text;
}

std::vector<std::string> advice_lines(const LiveFigures& live) {
  std::vector<std::string> out;
  if (!live.tone) return out;
  char text[128];
  bool flattened = false;
  // worst_snr keeps this start value when no heard channel has a measured SNR.
  double worst_snr = SNR_CEILING, top = -120;
  for (int k = 0; k < live.channels; ++k) {
    const LiveChannel& c = live.channel[k];
    if (!c.heard) continue;
    flattened = flattened || c.clipped >= ADVICE_CLIPPED;
    top = std::max(top, c.level);
    if (c.snr_known) worst_snr = std::min(worst_snr, c.snr);
  }
  // Of two channels the better one decides whether the level is too low.
  int better = 0;
  double a = 0, b = 0;
  bool by_snr = false;
  const bool one_better = live.channels == 2 && better_by(live, better, a, b, by_snr);
  // With 30 dB left and 18 dB right the 30 decides, so no noise warning appears although 18 is
  // below ADVICE_SNR. Without a clear winner by SNR the worst channel decides.
  const double snr = one_better && by_snr ? std::max(a, b) : worst_snr;
  // At most one level message is given, and flattening comes first, since a noisy signal that
  // already clips must not be turned up.
  if (flattened) {
    out.emplace_back("flattened at full scale: turn it down");
  } else if (snr < ADVICE_SNR) {
    std::snprintf(text, sizeof text, "level too low for the noise (SNR %.0f dB): turn it up", snr);
    out.emplace_back(text);
  } else if (top < ADVICE_LEVEL) {
    std::snprintf(text, sizeof text, "level low (%.0f dBFS): turn it up", top);
    out.emplace_back(text);
  }
  if (one_better) {
    const char* names[2] = {"left", "right"};
    // a and b belong to left and right, so they are swapped where needed to name the better
    // channel first.
    std::snprintf(text, sizeof text, "%s channel clearly better (%s %.0f %s, %s %.0f %s)",
                  names[better], by_snr ? "SNR" : "level", better == 0 ? a : b,
                  by_snr ? "dB" : "dBFS", names[1 - better], better == 0 ? b : a,
                  by_snr ? "dB" : "dBFS");
    out.emplace_back(text);
  }
  return out;
}

std::vector<std::string> guidance_lines(const LiveFigures& live) {
  std::vector<std::string> out;
  if (!live.tone) return out;
  const std::string azimuth = azimuth_text(live);
  if (!azimuth.empty()) out.push_back(azimuth);
  for (std::string& line : advice_lines(live)) out.push_back(std::move(line));
  return out;
}

std::string guidance_text(const LiveFigures& live) {
  std::string out;
  for (const std::string& line : guidance_lines(live)) out += (out.empty() ? "" : "; ") + line;
  return out;
}

}  // namespace tapetone::decode
