/*
 * Finds the known word nearest to a mistyped one: vkc_suggest measures each candidate with
 * vkc_edit_distance and keeps the best within a limit, and vkc_did_you_mean puts the answer into
 * words.
 */
#include "vkc_suggest.h"

#include <algorithm>

size_t vkc_edit_distance(std::string_view a, std::string_view b) {
    // Three rows of the table: two back for a swap of neighbours.
    std::vector<size_t> prev2(b.size() + 1), prev(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + cost});
            // "ab" against "ba" costs 1 here instead of two substitutions.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], prev2[j - 2] + 1);
        }
        // The two swaps rotate the rows, so the one just filled ends up in `prev`, where the
        // return reads it.
        std::swap(prev2, prev);
        std::swap(prev, row);
    }
    return prev[b.size()];
}

std::string vkc_suggest(std::string_view word, const std::vector<std::string>& candidates) {
    // Nine letters allow 3 edits, five allow 1.
    const size_t allowed = std::max<size_t>(1, word.size() / 3);
    std::string best;
    size_t best_distance = allowed + 1;
    for (const std::string& c : candidates) {
        const size_t d = vkc_edit_distance(word, c);
        // Strictly less, so the first of equally near candidates stays.
        if (d < best_distance) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

std::string vkc_did_you_mean(std::string_view word, const std::vector<std::string>& candidates) {
    const std::string s = vkc_suggest(word, candidates);
    return s.empty() ? "" : " (did you mean '" + s + "'?)";
}
