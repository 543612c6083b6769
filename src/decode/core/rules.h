// The decoder's recovery and proof rules: each way it reads more than its
// clean path does (a cycle judged in its window and against its like, a block
// whose count comes out right and whose signal stops after its last cycle).
// Each rule has its margins in margins.h, a test row that fails without it,
// and a price on the hearing grid: what docs/decoder.md's table of rules shows.
// A measurement may switch rules off (rules_off) to show what each gains and
// costs; the programs never do.
#pragma once

namespace tapetone::decode {

enum class Rule : unsigned {
  // A piece shorter than any half of a bit between two halves is a click's
  // pair of crossings, bridged where the cycles fit only so (CLICK_SHARE).
  bridge_click,
  // A block whose first two bytes are long cycles but for LEADER_SHORTS is
  // the leader going on: what closed it was a click.
  leader_goes_on,
  // The quiet before the leader told the noise: a half is weak only below
  // NOISE_MARGIN times its peaks (FLOOR_SHARE to WEAK_SHARE of the level).
  noise_floor,
  // A block of known length whose forward reading broke off (a dropout, a
  // cycle that fits nothing) is read backward from where its signal stops,
  // each byte kept from the reading that was clear (DROPOUT_CYCLES).
  read_backward,
  // After a cycle out of tolerance, the readings from both ends agree past it
  // and the last cycle closed strongly (END_SHARE): no bit gained or lost.
  ends_agree,
  // With the count proven, the bits of every cycle in doubt told by the pair
  // each makes with a cycle beside it (PAIR_MARGIN, HALF_FLOOR, MERGED_HALF).
  told_in_place,
  // The count tells the bits of a stretch between the two readings
  // (COUNT_BITS, COUNT_MARGIN), heard as many cycles as bits, all of one bit;
  count_same,
  // as two cycles whose shared crossing moved;
  count_pair,
  // as one cycle fewer (halves a codec merged);
  count_merged,
  // as one cycle more (a click's piece among them).
  count_split,
  // A header block whose fill reads FILL_PROOF bytes of FILL after its last
  // doubt gained or lost no bit before them: one half of tone after it is
  // ringing, not a cycle more.
  fill_aligns,
  // A header read clean through FILL_PROOF fill bytes has its fields proven,
  // whatever befell the rest of its fill.
  fields_proven,
  // A short cycle far from its like is no long cycle split by a click when
  // that long cycle would lie far from every long like (SPLIT_SPREADS).
  split_unlike,
  // A long cycle with a half of MERGED_HALF is no three halves merged when its
  // other half lies far from every short cycle's half (MERGED_SPREADS).
  merged_unlike,
  count  // the number of rules
};

constexpr int RULE_COUNT = static_cast<int>(Rule::count);

// The rules' names, as the measurements take them ("bridge_click", ...).
const char* rule_name(Rule rule);

// The rules a measurement switched off, one bit a rule; none in the programs.
// A build for measuring (TAPETONE_RULE_SWITCHES) takes them from the
// environment variable TAPETONE_RULES_OFF, names separated by commas
// (rules_from_environment).
inline unsigned rules_off = 0;

// In a measuring build, switches off the rules TAPETONE_RULES_OFF names;
// elsewhere does nothing. Called as a decoder starts.
void rules_from_environment();

inline bool rule_on(Rule rule) {
  return ((rules_off >> static_cast<unsigned>(rule)) & 1u) == 0;
}

}  // namespace tapetone::decode
