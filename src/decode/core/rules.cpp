/*
 * Keeps the rules' names and turns a comma-separated list of them into bits of rules_off, which
 * rule_on tests.
 */
#include "decode/core/rules.h"

#include <cstdlib>
#include <string>

namespace tapetone::decode {

namespace {

// Indexed by Rule's value, so the order must be the enum's.
constexpr const char* NAMES[RULE_COUNT] = {
    "bridge_click",  "leader_goes_on", "noise_floor",  "read_backward", "ends_agree",
    "told_in_place", "count_same",     "count_pair",   "count_merged",  "count_split",
    "fill_aligns",   "fields_proven",  "split_unlike", "merged_unlike",
};

}  // namespace

void rules_from_environment() {
#ifdef TAPETONE_RULE_SWITCHES
  const char* names = std::getenv("TAPETONE_RULES_OFF");
  if (names == nullptr) return;
  // Commas at both ends let a name match only whole; spaces beside a comma prevent the match.
  const std::string all = std::string(",") + names + ",";
  for (int k = 0; k < RULE_COUNT; ++k)
    if (all.find(std::string(",") + NAMES[k] + ",") != std::string::npos) rules_off |= 1u << k;
#endif
}

// Rule::count is no valid argument: it would index past the table.
const char* rule_name(Rule rule) {
  return NAMES[static_cast<int>(rule)];
}

}  // namespace tapetone::decode
