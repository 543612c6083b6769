#include "decode/report/guidance.h"

#include <cmath>
#include <cstdio>

namespace tapetone::decode {

namespace {

void add(std::string& out, const std::string& part) {
  if (part.empty()) return;
  if (!out.empty()) out += "; ";
  out += part;
}

// The channel's figure to compare the two by: its signal to noise where
// both were measured, else its level.
bool better_by(const LiveFigures& live, int& better, double& a, double& b, bool& by_snr) {
  const LiveChannel& l = live.channel[0];
  const LiveChannel& r = live.channel[1];
  if (!l.heard || !r.heard) return false;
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
  char text[64];
  std::snprintf(text, sizeof text, "%s %.2f ms behind %s", us > 0 ? "right" : "left",
                std::fabs(us) / 1000, us > 0 ? "left" : "right");
  return text;
}

std::string advice_text(const LiveFigures& live) {
  if (!live.tone) return "";
  std::string out;
  char text[128];
  bool flattened = false;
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
  const double snr = one_better && by_snr ? std::max(a, b) : worst_snr;
  if (flattened) {
    add(out, "flattened at full scale: turn the volume down");
  } else if (snr < ADVICE_SNR) {
    std::snprintf(text, sizeof text,
                  "level too low for the noise (SNR %.0f dB): turn the volume up", snr);
    add(out, text);
  } else if (top < ADVICE_LEVEL) {
    std::snprintf(text, sizeof text, "level low (%.0f dBFS): turn the volume up", top);
    add(out, text);
  }
  if (one_better) {
    const char* names[2] = {"left", "right"};
    std::snprintf(text, sizeof text, "the %s channel is clearly better (%s %.0f %s, the %s %.0f)",
                  names[better], by_snr ? "SNR" : "level", better == 0 ? a : b,
                  by_snr ? "dB" : "dBFS", names[1 - better], better == 0 ? b : a);
    add(out, text);
  }
  return out;
}

std::string guidance_text(const LiveFigures& live) {
  std::string out;
  if (live.tone) add(out, azimuth_text(live));
  add(out, advice_text(live));
  return out;
}

}  // namespace tapetone::decode
