// One splitter for every list of words; see split.h.
#include "base/split.h"

namespace split {

std::vector<std::string> words(std::string_view s, std::string_view separators, Quotes quotes)
{
    std::vector<std::string> out;
    std::string cur;
    bool have = false; // a word has begun, even an empty one
    char quote = 0;
    // Adds a word only once one has begun, so runs of separators add nothing; clear() matters
    // because a moved-from string is left valid but unspecified.
    auto flush = [&] {
        if (have)
            out.push_back(std::move(cur));
        cur.clear();
        have = false;
    };
    for (char c : s) {
        if (quote) {
            if (c != quote || quotes == Quotes::Apart) {
                cur += c;
                have = true;
            }
            if (c == quote) {
                quote = 0;
                if (quotes == Quotes::Apart)
                    flush();
            }
        } else if (quotes != Quotes::Plain && (c == '"' || c == '\'')) {
            quote = c;
            if (quotes == Quotes::Apart) {
                // Apart ends any word before the quote, so ab"c d" gives ab and "c d" with its
                // quotes kept.
                flush();
                cur += c;
                have = true;
            } else if (quotes == Quotes::GroupOrEmpty) {
                // Marking a word begun at the opening quote is what lets "" alone give an empty
                // word; under Group it gives none.
                have = true;
            }
        } else if (separators.find(c) != std::string_view::npos) {
            flush();
        } else {
            cur += c;
            have = true;
        }
    }
    flush();
    return out;
}

} // namespace split
