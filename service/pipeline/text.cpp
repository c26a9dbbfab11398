/*
 * Folds Spanish text to lower-case ASCII and builds on that form: words() tokenises the folded
 * text, word_overlap() compares two texts by their word multisets, and is_stopword() looks folded
 * words up in a fixed set. sentences() and trim() work on the original bytes, so sentences keep
 * their accents. The stopword set is built once on first use and only read afterwards.
 */
#include "pipeline/text.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace mirevo::pipeline {
namespace {

struct Fold {
  std::string_view from;
  char to;
};
// Each entry is a multi-byte UTF-8 sequence; upper and lower case map to the same lower-case
// letter.
constexpr std::array<Fold, 24> kFolds = {{
    {"á", 'a'}, {"é", 'e'}, {"í", 'i'}, {"ó", 'o'}, {"ú", 'u'}, {"ü", 'u'}, {"ñ", 'n'}, {"Á", 'a'},
    {"É", 'e'}, {"Í", 'i'}, {"Ó", 'o'}, {"Ú", 'u'}, {"Ü", 'u'}, {"Ñ", 'n'}, {"à", 'a'}, {"è", 'e'},
    {"ì", 'i'}, {"ò", 'o'}, {"ù", 'u'}, {"ç", 'c'}, {"À", 'a'}, {"È", 'e'}, {"Ò", 'o'}, {"Ç", 'c'},
}};

// Entries are already folded, so callers must fold first; the transparent std::less<> lets
// contains() take a string_view without building a string.
const std::set<std::string, std::less<>>& stopwords() {
  static const std::set<std::string, std::less<>> words = {
      "a",        "al",      "algo",    "alguien", "algun",    "alguna",  "algunos", "ante",
      "antes",    "aqui",    "asi",     "aun",     "bien",     "bueno",   "cada",    "casi",
      "como",     "con",     "cual",    "cuales",  "cuando",   "cuanto",  "de",      "del",
      "desde",    "donde",   "dos",     "e",       "el",       "ella",    "ellas",   "ellos",
      "en",       "entre",   "era",     "eres",    "es",       "esa",     "ese",     "eso",
      "esta",     "estaba",  "estamos", "estan",   "estar",    "este",    "esto",    "estos",
      "estas",    "estoy",   "fue",     "ha",      "habia",    "han",     "has",     "hay",
      "he",       "hemos",   "hola",    "la",      "las",      "le",      "les",     "lo",
      "los",      "mas",     "me",      "mi",      "mis",      "mismo",   "mucho",   "muy",
      "nada",     "ni",      "no",      "nos",     "nosotros", "nuestra", "nuestro", "o",
      "os",       "otra",    "otro",    "otros",   "para",     "pero",    "poco",    "por",
      "porque",   "pues",    "que",     "quien",   "se",       "sea",     "ser",     "si",
      "sido",     "sin",     "sobre",   "solo",    "son",      "su",      "sus",     "tal",
      "tambien",  "te",      "tengo",   "tiene",   "tienen",   "todo",    "todos",   "tu",
      "tus",      "un",      "una",     "uno",     "unos",     "unas",    "usted",   "va",
      "vamos",    "van",     "vale",    "ver",     "vez",      "y",       "ya",      "yo",
      "entonces", "claro",   "creo",    "hacer",   "puede",    "puedo",   "sabes",   "tenemos",
      "oye",      "gracias", "ahora",   "hoy",     "dia",      "cosa",    "cosas",   "eh",
      "mm",       "pues",    "igual",   "sera",    "vas",      "voy",     "esos",    "esas",
  };
  return words;
}

}  // namespace

// ASCII bytes are lower-cased singly; at a byte of 0x80 or more each fold sequence is tried there,
// and a match emits one letter and skips the sequence, e.g. two-byte "Ñ" becomes "n". Unmatched
// bytes are copied one by one, so other UTF-8 characters survive intact and the output never
// outgrows the input.
std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
      ++i;
      continue;
    }
    bool folded = false;
    for (const auto& f : kFolds) {
      if (text.substr(i, f.from.size()) == f.from) {
        out.push_back(f.to);
        i += f.from.size();
        folded = true;
        break;
      }
    }
    if (!folded) {
      out.push_back(static_cast<char>(c));
      ++i;
    }
  }
  return out;
}

// Any byte outside a–z and 0–9 ends a word, including bytes of ¿, ¡ or € that fold() left in
// place.
std::vector<std::string> words(std::string_view text) {
  const std::string f = fold(text);
  std::vector<std::string> out;
  std::string cur;
  for (char ch : f) {
    const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    if (alnum) {
      cur.push_back(ch);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

bool is_stopword(std::string_view folded_word) {
  return stopwords().contains(folded_word);
}

double word_overlap(std::string_view a, std::string_view b) {
  const auto wa = words(a);
  const auto wb = words(b);
  if (wa.empty() || wb.empty()) return 0.0;
  // A word of b matches only as many times as it occurs in a: for "el el plan" against "el plan
  // plan", el and plan each match once and the second plan finds no count left, giving 2 / 3 ≈
  // 0.67. Dividing by the longer count keeps the result at most 1; stopwords are not removed.
  std::map<std::string, int> counts;
  for (const auto& w : wa) ++counts[w];
  int shared = 0;
  for (const auto& w : wb) {
    auto it = counts.find(w);
    if (it != counts.end() && it->second > 0) {
      --it->second;
      ++shared;
    }
  }
  return static_cast<double>(shared) / static_cast<double>(std::max(wa.size(), wb.size()));
}

std::string trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::vector<std::string> sentences(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  auto push = [&] {
    std::string t = trim(cur);
    if (!t.empty()) out.push_back(std::move(t));
    cur.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      push();
      continue;
    }
    cur.push_back(c);
    // substr clamps at the end, so a partial sequence just fails to match; on a match the other
    // two bytes are copied and i moves to the last one.
    const bool ellipsis = text.substr(i, 3) == "…";
    if (ellipsis) {
      cur.append(text.substr(i + 1, 2));
      i += 2;
    }
    if (c == '.' || c == '!' || c == '?' || ellipsis) {
      // "5.000" and "3.5" are numbers, not sentence ends.
      const bool digit_before = i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9';
      const bool digit_after = i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9';
      if (c == '.' && digit_before && digit_after) continue;
      // Keep runs like "?!" or "..." together.
      while (i + 1 < text.size() &&
             (text[i + 1] == '.' || text[i + 1] == '!' || text[i + 1] == '?'))
        cur.push_back(text[++i]);
      push();
    }
  }
  // Flushes a last sentence with no closing mark, such as "listo"; blank leftovers are ignored.
  push();
  return out;
}

}  // namespace mirevo::pipeline
