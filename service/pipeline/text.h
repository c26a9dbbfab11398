#pragma once
// Small Spanish text helpers shared by question detection, echo matching, retrieval and the
// extractive analysis. Matching works on a folded form: lower case, accents removed (ñ → n), so
// that "Cuándo" and "cuando" compare equal where that is wanted.

#include <string>
#include <string_view>
#include <vector>

namespace mirevo::pipeline {

// Lower case with Spanish accents folded; other non-ASCII characters are kept as they are.
std::string fold(std::string_view text);

// Words of the folded text: runs of ASCII letters and digits.
std::vector<std::string> words(std::string_view text);

// Common Spanish words that carry no topic (folded).
bool is_stopword(std::string_view folded_word);

// Similarity of two texts as shared words over the longer word count, in 0..1.
double word_overlap(std::string_view a, std::string_view b);

// Splits a text into sentences at . ! ? … and line breaks; keeps the closing mark.
std::vector<std::string> sentences(std::string_view text);

std::string trim(std::string_view text);

}  // namespace mirevo::pipeline
