#include "schedule_suggest.h"

#include <algorithm>

namespace trl::tools {
namespace {

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::size_t edit_distance(const std::string &a, const std::string &b) {
    // Three rows of the table suffice: a swap looks two rows back.
    const std::size_t n = b.size();
    std::vector<std::size_t> before(n + 1), last(n + 1), row(n + 1);
    for (std::size_t j = 0; j <= n; ++j) last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= n; ++j) {
            const bool same = folded(a[i - 1]) == folded(b[j - 1]);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1])) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        before.swap(last);
        last.swap(row);
    }
    return last[n];
}

std::string closest_word(const std::string &word, const std::vector<std::string> &known) {
    const std::size_t limit = word.size() <= 4 ? 1 : 2;
    std::string best;
    std::size_t best_distance = limit + 1;
    bool tied = false;
    for (const std::string &k : known) {
        // Lengths further apart than the limit are further apart in edits
        // too: a long word (a whole line of bytes) costs nothing here.
        const std::size_t apart = word.size() > k.size() ? word.size() - k.size() : k.size() - word.size();
        if (apart > limit) continue;
        const std::size_t d = edit_distance(word, k);
        if (d == 0) return "";   // a known word is not misspelt
        if (d < best_distance) {
            best = k;
            best_distance = d;
            tied = false;
        } else if (d == best_distance) {
            tied = true;
        }
    }
    return best_distance <= limit && !tied ? best : "";
}

}  // namespace trl::tools
