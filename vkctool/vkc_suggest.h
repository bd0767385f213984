// "Did you mean": the known word nearest to a mistyped one, for the usage
// errors of unknown subcommands, options and finding codes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The edit distance of two words: insertions, deletions, substitutions and
// swaps of two neighbours, one each.
size_t vkc_edit_distance(std::string_view a, std::string_view b);

// The candidate nearest to `word`, if it is near enough to be what was meant
// (at most a third of the word's letters wrong, and at least one may be);
// the first of equally near ones; "" when none is.
std::string vkc_suggest(std::string_view word, const std::vector<std::string>& candidates);

// " (did you mean 'X'?)" for vkc_suggest's answer, or "".
std::string vkc_did_you_mean(std::string_view word, const std::vector<std::string>& candidates);
