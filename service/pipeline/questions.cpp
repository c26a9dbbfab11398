#include "pipeline/questions.h"

#include <array>

#include "pipeline/text.h"

namespace mirevo::pipeline {
namespace {

// Openings, accented where the interrogative form needs the accent ("cuándo" asks, "cuando"
// does not); compared on the raw lower-cased text so the accent still counts.
constexpr std::array<std::string_view, 30> kAccentedOpenings = {
    "qué ",       "quién ",    "quiénes ",   "cuál ",         "cuáles ",       "cuándo ",
    "cuánto ",    "cuánta ",   "cuántos ",   "cuántas ",      "dónde ",        "adónde ",
    "cómo ",      "por qué ",  "para qué ",  "a qué ",        "de qué ",       "en qué ",
    "con quién ", "a quién ",  "de quién ",  "desde cuándo ", "hasta cuándo ", "qué tal ",
    "a dónde ",   "de dónde ", "por dónde ", "en dónde ",     "para cuándo ",  "con qué ",
};
// Without question marks, "tenemos que…" or "puedes enviarlo" are usually statements or
// requests, so only openings that ask in themselves are listed.
constexpr std::array<std::string_view, 16> kFoldedOpenings = {
    "sabes si ",  "sabeis si ",  "sabe si ",    "alguien sabe ", "me puedes decir ", "podrias ",
    "podriamos ", "hay alguna ", "hay algun ",  "te acuerdas ",  "recuerdas ",       "crees que ",
    "es cierto ", "has visto ",  "me podrias ", "nos podrias ",
};
// "Qué bien" and the like exclaim rather than ask, even when the marks are missing.
constexpr std::array<std::string_view, 9> kExclamations = {
    "qué bien",   "qué pena",    "qué bueno", "qué guay",     "qué raro",
    "qué suerte", "qué lástima", "qué rollo", "qué maravilla"};
// Words a speaker puts before the question itself.
constexpr std::array<std::string_view, 8> kLeadIns = {"y",    "oye",  "bueno", "entonces",
                                                      "pero", "vale", "mira",  "oiga"};

std::string lower(std::string_view text) {
  // Lower-case ASCII and the accented capitals so that "¿Cuándo" matches "cuándo ".
  std::string f;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      f.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (static_cast<unsigned char>(c) == 0xC3 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      f.push_back(c);
      // Á É Í Ó Ú Ñ Ü (0x81 0x89 0x8D 0x93 0x9A 0x91 0x9C) → their small forms (+0x20).
      f.push_back(static_cast<char>((n >= 0x80 && n <= 0x9E) ? n + 0x20 : n));
      ++i;
    } else {
      f.push_back(c);
    }
  }
  return f;
}

std::string_view skip_openers(std::string_view s) {
  for (bool again = true; again;) {
    again = false;
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == ',' || s.front() == '"' || s.front() == '-'))
      s.remove_prefix(1);
    if (s.starts_with("¿")) {
      s.remove_prefix(std::string_view("¿").size());
      again = true;
    }
  }
  return s;
}

bool opens_like_question(std::string_view sentence) {
  std::string low = lower(sentence);
  std::string_view s = skip_openers(low);
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (auto lead : kLeadIns) {
      if (s.starts_with(lead) && s.size() > lead.size() &&
          (s[lead.size()] == ' ' || s[lead.size()] == ',')) {
        s = skip_openers(s.substr(lead.size()));
        stripped = true;
      }
    }
  }
  std::string padded = std::string(s) + " ";
  for (auto e : kExclamations)
    if (std::string_view(padded).starts_with(e)) return false;
  for (auto o : kAccentedOpenings)
    if (std::string_view(padded).starts_with(o)) return true;
  const std::string folded = fold(padded);
  for (auto o : kFoldedOpenings)
    if (std::string_view(folded).starts_with(o)) return true;
  return false;
}

bool is_question_sentence(std::string_view sentence) {
  const std::string t = trim(sentence);
  if (words(t).size() < 2) return false;
  if (t.find("¡") != std::string::npos || (!t.empty() && t.back() == '!')) return false;
  if (t.find('?') != std::string::npos || t.find("¿") != std::string::npos) return true;
  return opens_like_question(t);
}

}  // namespace

bool looks_like_question(std::string_view text) {
  for (const auto& s : sentences(text))
    if (is_question_sentence(s)) return true;
  return false;
}

std::string question_text(std::string_view text) {
  std::string found;
  for (const auto& s : sentences(text))
    if (is_question_sentence(s)) found = s;
  return found.empty() ? trim(text) : found;
}

bool question_is_ambiguous(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty() || words(t).size() < 4) return false;
  const char last = t.back();
  return last != '.' && last != '?' && last != '!' && !t.ends_with("…");
}

}  // namespace mirevo::pipeline
