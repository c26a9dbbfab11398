/*
 * Builds one Analysis record from the transcript lines of a meeting in one of two ways.
 * extractive_analysis works on folded text: it splits each line into sentences and sorts each
 * sentence by cue-phrase lists into open questions, decisions, commitments, facts and deadlines,
 * and separately into risks and follow-ups. It also counts words by five-letter stem to find
 * topics and scores sentences for key points, then writes a summary and a title. provider_analysis
 * instead writes an indexed transcript and a numbered list of known memories into a prompt. It
 * asks the provider for a JSON object and keeps only well-formed fields, mapping segment numbers
 * back to lines and M numbers back to memory ids. In both paths find_replaced links a new memory
 * to the known one it supersedes, and the Date helpers rest on the std::chrono civil calendar.
 */
#include "pipeline/analysis.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "pipeline/questions.h"
#include "pipeline/text.h"

namespace mirevo::pipeline {
namespace {

using json = nlohmann::json;
namespace chr = std::chrono;

// Position plus one is the month number that find_date assigns, so the order must stay January to
// December.
constexpr std::array<std::string_view, 12> kMonths = {
    "enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
    "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
// Sunday comes first so that each index equals the c_encoding value that weekday() returns, which
// lets find_date subtract the two directly.
constexpr std::array<std::string_view, 7> kWeekdays = {"domingo", "lunes",   "martes", "miercoles",
                                                       "jueves",  "viernes", "sabado"};

// Every cue list is compared with the output of fold, so cues must be written in the form fold
// produces. Decision cues are tested before commitment cues, so a sentence holding both counts as
// a decision.
constexpr std::array<std::string_view, 21> kDecisionCues = {
    "decidimos",        "hemos decidido", "he decidido",    "queda decidido", "se decidio",
    "se ha decidido",   "acordamos",      "hemos acordado", "queda acordado", "quedamos en",
    "nos quedamos con", "aprobamos",      "se aprueba",     "queda aprobado", "la decision es",
    "optamos por",      "hemos elegido",  "elegimos",       "vamos con",      "decidido",
    "lo dejamos en"};
// The trailing space in cues such as "voy a " and "hare " requires another word to follow, so the
// bare form at the end of a sentence does not match.
constexpr std::array<std::string_view, 24> kCommitmentCues = {
    "me encargo",   "me comprometo", "me ocupo",     "lo hago yo",      "yo lo hago",
    "voy a ",       "enviare",       "mandare",      "preparare",       "revisare",
    "hare ",        "llamare",       "escribire",    "organizare",      "se encarga",
    "se ocupa",     "te encargas",   "te ocupas",    "queda pendiente", "hay que ",
    "tenemos que ", "tengo que ",    "pendiente de", "se compromete"};
// A match on any of these cues makes the speaker of the line the owner of the action.
constexpr std::array<std::string_view, 4> kFirstPerson = {"me encargo", "me comprometo", "me ocupo",
                                                          "lo hago yo"};
// Several entries are word stems ("bloque", "retras", "preocup"), so the substring test also
// matches their inflected forms.
constexpr std::array<std::string_view, 11> kRiskCues = {
    "riesgo",   "problema",          "bloque",      "retras",
    "preocup",  "peligro",           "no llegamos", "no vamos a llegar",
    "falta de", "cuello de botella", "critico"};
constexpr std::array<std::string_view, 6> kFollowUpCues = {
    "proxima reunion", "seguimiento",        "volver a hablar",
    "retomamos",       "lo vemos la semana", "revisamos la semana"};
// These cues only take effect together with a found date, where they turn a fact memory into a
// deadline memory.
constexpr std::array<std::string_view, 7> kDeadlineCues = {
    "entrega", "plazo", "fecha", "vence", "antes del", "lanzamiento", "deadline"};

// This is a plain substring test with no word boundaries, and it returns on the first cue found.
// An empty cue list gives false.
bool contains_any(std::string_view folded, auto const& cues) {
  for (auto c : cues)
    if (folded.find(c) != std::string_view::npos) return true;
  return false;
}

// Only an ASCII first letter is raised; a sentence that starts with an accented letter or a digit
// comes back unchanged.
std::string capitalize(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// Removes a leading filler ("Bueno, ", "Vale, entonces ") from a sentence to make an item.
std::string clean_item(std::string_view sentence) {
  std::string s = trim(sentence);
  static const std::array<std::string_view, 8> fillers = {"bueno", "vale", "entonces", "pues",
                                                          "y",     "ok",   "perfecto", "mira"};
  // The loop repeats after each strip, so stacked fillers go one by one: "Vale, entonces vamos"
  // loses "vale" and then "entonces". The comma-or-space test stops "pues" from stripping the
  // start of "puesto".
  for (bool again = true; again;) {
    again = false;
    const std::string f = fold(s);
    for (auto fl : fillers) {
      if (f.starts_with(fl) && f.size() > fl.size() &&
          (f[fl.size()] == ',' || f[fl.size()] == ' ')) {
        s = trim(std::string_view(s).substr(fl.size() + 1));
        again = true;
        break;
      }
    }
  }
  // Items are capped at 197 bytes followed by an ellipsis.
  if (s.size() > 200) s = s.substr(0, 197) + "…";
  return capitalize(s);
}

// The sum goes through sys_days, so a month or year boundary is handled: day 30 of a 31-day month
// plus 3 days gives day 2 of the next month.
Date add_days(const Date& d, int days) {
  chr::sys_days sd = chr::year_month_day{chr::year{d.y}, chr::month{static_cast<unsigned>(d.m)},
                                         chr::day{static_cast<unsigned>(d.d)}};
  chr::year_month_day r{sd + chr::days{days}};
  return {static_cast<int>(r.year()), static_cast<int>(static_cast<unsigned>(r.month())),
          static_cast<int>(static_cast<unsigned>(r.day()))};
}

int weekday(const Date& d) {
  chr::sys_days sd = chr::year_month_day{chr::year{d.y}, chr::month{static_cast<unsigned>(d.m)},
                                         chr::day{static_cast<unsigned>(d.d)}};
  return static_cast<int>(chr::weekday{sd}.c_encoding());  // 0 Sunday
}

// Rejects month 0 or 13, day 0, and days past the end of the month, such as 30 February.
bool valid(const Date& d) {
  return chr::year_month_day{chr::year{d.y}, chr::month{static_cast<unsigned>(d.m)},
                             chr::day{static_cast<unsigned>(d.d)}}
      .ok();
}

// Subject of a fact sentence: the words before its verb, without article ("El presupuesto del
// proyecto es de…" → "presupuesto del proyecto"). Empty when there is no simple subject.
std::string subject_of(std::string_view sentence) {
  static const std::set<std::string, std::less<>> verbs = {
      "es",     "son",  "sera", "seran", "esta",   "estan", "cuesta",  "cuestan", "queda",
      "quedan", "sube", "baja", "pasa",  "cambia", "vence", "termina", "empieza"};
  static const std::set<std::string, std::less<>> articles = {"el",      "la",      "los", "las",
                                                              "nuestro", "nuestra", "un",  "una"};
  const auto ws = words(sentence);
  // The verb is searched for only among the first eight words. A verb at position 0, or no verb at
  // all, leaves no subject.
  size_t verb = ws.size();
  for (size_t i = 0; i < ws.size() && i < 8; ++i)
    if (verbs.contains(ws[i])) {
      verb = i;
      break;
    }
  if (verb == ws.size() || verb == 0) return "";
  size_t start = 0;
  // Skip fillers and articles at the front.
  while (start < verb && (articles.contains(ws[start]) || ws[start] == "bueno" ||
                          ws[start] == "entonces" || ws[start] == "pues" || ws[start] == "y"))
    ++start;
  // The subject is dropped when only fillers and articles stood before the verb, or when it is
  // longer than five words. For "y la entrega es…" the verb sits at index 3 and start skips to 2,
  // so the subject is "entrega".
  if (start >= verb || verb - start > 5) return "";
  std::string out;
  for (size_t i = start; i < verb; ++i) out += (out.empty() ? "" : " ") + ws[i];
  return out;
}

// Surface words with their accents (lower case), for topic names.
std::vector<std::string> surface_words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      cur.push_back(static_cast<char>(c));
    } else if (c >= 'A' && c <= 'Z') {
      cur.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == 0xC3 && i + 1 < text.size()) {
      auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9E) n = static_cast<unsigned char>(n + 0x20);
      cur.push_back(static_cast<char>(c));
      cur.push_back(static_cast<char>(n));
      ++i;
    } else {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Returns the speaker for first-person cues and first-person future verbs, and otherwise a
// capitalised name placed just before a third-person cue. Returns an empty string when none is
// found.
std::string owner_of(std::string_view sentence, std::string_view folded,
                     const std::string& speaker) {
  for (auto c : kFirstPerson)
    if (folded.find(c) != std::string_view::npos) return speaker;
  if (folded.find("voy a ") != std::string_view::npos ||
      folded.find("enviare") != std::string_view::npos ||
      folded.find("mandare") != std::string_view::npos ||
      folded.find("preparare") != std::string_view::npos ||
      folded.find("revisare") != std::string_view::npos ||
      folded.find("hare ") != std::string_view::npos ||
      folded.find("llamare") != std::string_view::npos ||
      folded.find("escribire") != std::string_view::npos ||
      folded.find("tengo que ") != std::string_view::npos)
    return speaker;
  // "Marta se encarga de…", "Luis se compromete a…": the capitalised name before the cue.
  static const std::regex named(
      R"(([A-ZÁÉÍÓÚÑ][a-záéíóúñ]+)\s+(se encarga|se ocupa|se compromete|va a))");
  std::cmatch m;
  const std::string s(sentence);
  if (std::regex_search(s.c_str(), m, named)) {
    const std::string name = m[1].str();
    // A capitalised word that is a stopword, such as a capitalised word at the start of a
    // sentence, is not taken as a name.
    if (!is_stopword(fold(name))) return name;
  }
  return "";
}

// Commitments always get "Compromiso" whatever their subject. A fact with no simple subject gets
// an empty title, so find_replaced never links it to a known memory.
std::string type_title(std::string_view type, std::string_view sentence) {
  const std::string subj = subject_of(sentence);
  if (!subj.empty() && type != "commitment") return capitalize(subj);
  if (type == "decision") return "Decisión";
  if (type == "commitment") return "Compromiso";
  if (type == "deadline") return "Plazo";
  return "";
}

}  // namespace

// Zero padding makes string comparison of two iso() results follow date order, which the
// replacement checks rely on.
std::string Date::iso() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::optional<Date> parse_iso_date(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  Date d;
  // Only the first ten characters are read, so a full ISO instant yields its date. Fewer than
  // three numbers, or a date that is not valid, gives nullopt.
  if (std::sscanf(std::string(text.substr(0, 10)).c_str(), "%4d-%2d-%2d", &d.y, &d.m, &d.d) != 3)
    return std::nullopt;
  if (!valid(d)) return std::nullopt;
  return d;
}

// The forms are tried in a fixed order and the first match wins. "pasado manana" must come before
// "manana", because it contains that word.
std::optional<Date> find_date(std::string_view sentence, const Date& ref) {
  const std::string f = fold(sentence);
  // "15 de marzo [de 2025]"
  static const std::regex day_month(
      R"((\d{1,2})\s+de\s+(enero|febrero|marzo|abril|mayo|junio|julio|agosto|septiembre|setiembre|octubre|noviembre|diciembre)(\s+de\s+(\d{4}))?)");
  std::smatch m;
  if (std::regex_search(f, m, day_month)) {
    Date d{ref.y, 0, std::stoi(m[1].str())};
    const std::string month = m[2].str() == "setiembre" ? "septiembre" : m[2].str();
    for (size_t i = 0; i < kMonths.size(); ++i)
      if (kMonths[i] == month) d.m = static_cast<int>(i) + 1;
    if (m[4].matched) {
      d.y = std::stoi(m[4].str());
    } else if (d.m < ref.m || (d.m == ref.m && d.d < ref.d)) {
      ++d.y;  // a day already past this year means next year's
    }
    if (valid(d)) return d;
  }
  static const std::regex numeric(R"((^|[^\d])(\d{1,2})/(\d{1,2})(/(\d{2,4}))?($|[^\d]))");
  if (std::regex_search(f, m, numeric)) {
    // The numeric form is read day first: in "15/03", group 2 is the day and group 3 is the month.
    // A two-digit year gets 2000 added.
    Date d{ref.y, std::stoi(m[3].str()), std::stoi(m[2].str())};
    if (m[5].matched) {
      d.y = std::stoi(m[5].str());
      if (d.y < 100) d.y += 2000;
    } else if (d.m < ref.m || (d.m == ref.m && d.d < ref.d)) {
      ++d.y;
    }
    if (d.m >= 1 && d.m <= 12 && valid(d)) return d;
  }
  if (f.find("pasado manana") != std::string::npos) return add_days(ref, 2);
  // "manana" must stand as a whole word. "por la manana" and "esta manana" mean the morning, not
  // tomorrow, so they are excluded.
  static const std::regex tomorrow(R"((^|[^a-z])manana($|[^a-z]))");
  if (std::regex_search(f, tomorrow) && f.find("por la manana") == std::string::npos &&
      f.find("esta manana") == std::string::npos)
    return add_days(ref, 1);
  for (size_t i = 0; i < kWeekdays.size(); ++i) {
    const std::string cue = "el " + std::string(kWeekdays[i]);
    if (f.find(cue) != std::string::npos ||
        f.find("este " + std::string(kWeekdays[i])) != std::string::npos) {
      // Days forward to the named weekday: with a Wednesday reference (3), "el viernes" (5) gives
      // (5 − 3 + 7) % 7 = 2. The same weekday gives 7, the next week's day rather than today.
      int delta = (static_cast<int>(i) - weekday(ref) + 7) % 7;
      if (delta == 0) delta = 7;
      return add_days(ref, delta);
    }
  }
  if (f.find("semana que viene") != std::string::npos ||
      f.find("proxima semana") != std::string::npos)
    return add_days(ref, 7);
  if (f.find("fin de mes") != std::string::npos || f.find("final de mes") != std::string::npos ||
      f.find("finales de mes") != std::string::npos) {
    // Starts at day 31 and steps down until the date is valid, which gives 30 for a 30-day month
    // and 28 or 29 for February.
    Date d{ref.y, ref.m, 31};
    while (!valid(d)) --d.d;
    return d;
  }
  return std::nullopt;
}

bool has_amount(std::string_view sentence) {
  const std::string f = fold(sentence);
  // Matches a number followed by a currency, a percentage or a unit word, or a currency sign
  // followed by a number. The \b after "mil" and "k" stops longer words that begin with them from
  // counting.
  static const std::regex amount(
      R"((\d[\d.,]*\s*(€|\$|euros?|dolares|eur|usd|%|por ciento|mil\b|millones|k\b|horas|dias|semanas|personas|usuarios|clientes|unidades))|((€|\$)\s*\d))");
  return std::regex_search(f, amount);
}

std::string find_replaced(const std::vector<KnownMemory>& known, std::string_view type,
                          std::string_view title, std::string_view content,
                          std::string_view valid_from) {
  if (title.empty()) return "";
  const std::string ft = fold(title), fc = fold(content);
  const auto vf = parse_iso_date(valid_from);
  std::string best;
  std::string best_from;
  for (const auto& k : known) {
    // A candidate needs the same type and the same folded title. Identical folded content is
    // skipped, because the value has not changed.
    if (k.memory_type != type || fold(k.title) != ft || fold(k.content) == fc) continue;
    // A value from an older meeting does not replace a newer one.
    const auto kf = parse_iso_date(k.valid_from);
    if (vf && kf && kf->iso() > vf->iso()) continue;
    // Among the candidates the one with the latest valid_from wins, and on a tie the first in
    // `known` stays. An empty valid_from sorts before any date. The result is empty when nothing
    // qualifies.
    if (best.empty() || k.valid_from > best_from) {
      best = k.id;
      best_from = k.valid_from;
    }
  }
  return best;
}

Analysis extractive_analysis(const std::vector<Line>& lines, std::string_view meeting_title,
                             std::string_view reference_date,
                             const std::vector<KnownMemory>& known) {
  Analysis a;
  // Without a parseable reference date, relative dates are computed from a fixed fallback and
  // valid_from stays empty.
  const Date ref = parse_iso_date(reference_date).value_or(Date{2000, 1, 1});
  const std::string valid_from = parse_iso_date(reference_date) ? ref.iso() : "";

  // Topics: frequent content words.
  std::map<std::string, int> freq;
  std::map<std::string, std::map<std::string, int>> surface;
  for (const auto& l : lines)
    for (const auto& w : surface_words(l.text)) {
      const std::string f = fold(w);
      // Words shorter than four letters, stopwords and bare numbers are left out of topic
      // counting.
      if (f.size() < 4 || is_stopword(f) || std::all_of(f.begin(), f.end(), ::isdigit)) continue;
      // Words sharing their first five letters count as one term ("lanzar", "lanzamiento").
      const std::string key = f.substr(0, 5);
      ++freq[key];
      ++surface[key][w];
    }
  std::vector<std::pair<std::string, int>> ranked(freq.begin(), freq.end());
  // The sort is stable, so stems with equal counts keep the alphabetical order of the map.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& x, const auto& y) { return x.second > y.second; });
  std::set<std::string> topic_words;
  for (const auto& [f, n] : ranked) {
    // A topic needs at least two occurrences, and at most five topics are kept.
    if (n < 2 || a.topics.size() >= 5) break;
    const auto& forms = surface[f];
    // The most frequent form names the topic; between equals, the longer (usually the noun).
    const auto best =
        std::max_element(forms.begin(), forms.end(), [](const auto& x, const auto& y) {
          return x.second != y.second ? x.second < y.second : x.first.size() < y.first.size();
        });
    a.topics.push_back(capitalize(best->first));
    // Every folded surface form of a chosen topic is stored, so key-point scoring can match any of
    // them.
    for (const auto& form : forms) topic_words.insert(fold(form.first));
  }

  struct Scored {
    size_t line;
    std::string text;
    int score;
  };
  std::vector<Scored> candidates;
  std::set<std::string> seen_items;
  // One set removes duplicates by folded text across all categories, so a sentence is listed once.
  // Risks and follow-ups use prefixed keys, so the same sentence can also appear there.
  auto once = [&](const std::string& item) { return seen_items.insert(fold(item)).second; };

  for (size_t li = 0; li < lines.size(); ++li) {
    const Line& l = lines[li];
    for (const auto& s : sentences(l.text)) {
      const std::string f = fold(s);
      const size_t nwords = words(s).size();
      if (nwords < 3) continue;
      const std::string item = clean_item(s);
      const auto date = find_date(s, ref);
      // A question goes only to open_questions, capped at eight, and skips every other category.
      if (looks_like_question(s)) {
        if (a.open_questions.size() < 8 && once(item)) a.open_questions.push_back(item);
        continue;
      }
      bool used = false;
      if (contains_any(f, kDecisionCues)) {
        if (once(item)) {
          a.decisions.push_back({item, l.start_ms});
          a.memories.push_back({"decision", type_title("decision", s), item, valid_from, "", li});
        }
        used = true;
      } else if (contains_any(f, kCommitmentCues)) {
        if (once(item)) {
          Analysis::Action act{item, owner_of(s, f, l.speaker), date ? date->iso() : ""};
          std::string content = item;
          // The owner is put in front of the memory content unless the item already names them.
          if (!act.owner.empty() && content.find(act.owner) == std::string::npos)
            content = act.owner + ": " + content;
          a.memories.push_back({"commitment", "Compromiso", content, valid_from, "", li});
          a.actions.push_back(std::move(act));
        }
        used = true;
      }
      // A sentence becomes a fact only when it was not a decision or a commitment and it names an
      // amount or a date.
      if (!used && (has_amount(s) || date)) {
        if (once(item)) {
          a.important_facts.push_back(item);
          const std::string type = date && contains_any(f, kDeadlineCues) ? "deadline" : "fact";
          a.memories.push_back({type, type_title(type, s), item, valid_from, "", li});
        }
        used = true;
      }
      if (contains_any(f, kRiskCues) && a.risks.size() < 8 && once("riesgo:" + item))
        a.risks.push_back(item);
      if (contains_any(f, kFollowUpCues) && a.follow_ups.size() < 8 && once("seguimiento:" + item))
        a.follow_ups.push_back(item);
      // Only sentences of 5 to 45 words can become key points. They score one point per topic
      // word, plus two when they were classified above.
      if (nwords >= 5 && nwords <= 45) {
        int score = 0;
        for (const auto& w : words(s)) score += topic_words.contains(w) ? 1 : 0;
        if (used) score += 2;
        candidates.push_back({li, item, score});
      }
    }
  }
  // Each action is also added as a follow-up, with its owner in parentheses, until there are eight
  // follow-ups in all.
  for (const auto& act : a.actions) {
    if (a.follow_ups.size() >= 8) break;
    std::string fu = act.title;
    if (!act.owner.empty()) fu += " (" + act.owner + ")";
    if (once("seguimiento:" + fu)) a.follow_ups.push_back(fu);
  }

  // Key points: the best-scored sentences, in the order they were said.
  std::vector<Scored> best = candidates;
  // Keeps the five best scores, with earlier sentences winning ties, then puts them back in
  // transcript order.
  std::stable_sort(best.begin(), best.end(),
                   [](const Scored& x, const Scored& y) { return x.score > y.score; });
  if (best.size() > 5) best.resize(5);
  std::stable_sort(best.begin(), best.end(),
                   [](const Scored& x, const Scored& y) { return x.line < y.line; });
  for (auto& b : best)
    if (b.score > 0 || a.key_points.size() < 3) a.key_points.push_back(b.text);

  for (auto& m : a.memories)
    m.replaces_id = find_replaced(known, m.memory_type, m.title, m.content, m.valid_from);

  // Summary.
  std::set<std::string> speakers;
  for (const auto& l : lines)
    if (!l.speaker.empty()) speakers.insert(l.speaker);
  if (!lines.empty()) {
    std::string s = "Reunión";
    if (!speakers.empty()) {
      s += " con ";
      size_t i = 0;
      for (const auto& sp : speakers) {
        s += sp;
        ++i;
        // Joins names in the Spanish style. With three speakers, the first is followed by ", ",
        // the second by " y " and the last by nothing.
        s += i + 1 == speakers.size() ? " y " : (i < speakers.size() ? ", " : "");
      }
    }
    s += ".";
    if (!a.topics.empty()) {
      s += " Se habló de ";
      for (size_t i = 0; i < a.topics.size() && i < 3; ++i) {
        if (i > 0) s += (i + 1 == std::min<size_t>(3, a.topics.size())) ? " y " : ", ";
        s += fold(a.topics[i]) == a.topics[i] ? a.topics[i] : std::string(a.topics[i]);
      }
      s += ".";
    }
    auto count = [](size_t n, const char* one, const char* many) {
      return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // Singular or plural follows each count: one decision and two actions give "Quedaron 1
    // decisión y 2 acciones."
    if (!a.decisions.empty() || !a.actions.empty())
      s += " Quedaron " + count(a.decisions.size(), "decisión", "decisiones") + " y " +
           count(a.actions.size(), "acción", "acciones") + ".";
    if (!a.key_points.empty()) s += " " + a.key_points.front();
    a.executive_summary = s;
  }
  // A title is made only when the meeting has none. The second topic is folded into the title.
  if (trim(meeting_title).empty() && !a.topics.empty()) {
    a.title = "Reunión sobre " + a.topics[0];
    if (a.topics.size() > 1) a.title += " y " + fold(a.topics[1]);
  }
  return a;
}

namespace {

// Gives mm:ss under one hour and h:mm:ss from one hour up: 3 725 000 ms is "1:02:05".
std::string clock_text(int64_t ms) {
  const int64_t s = ms / 1000;
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  return buf;
}

// Accepts plain strings or objects with a string "text" field. Drops empty entries and returns an
// empty list for anything that is not an array.
std::vector<std::string> string_list(const json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    std::string t;
    if (e.is_string())
      t = e.get<std::string>();
    else if (e.is_object() && e.contains("text") && e["text"].is_string())
      t = e["text"].get<std::string>();
    t = trim(t);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::string str(const json& o, const char* key) {
  if (!o.is_object() || !o.contains(key) || !o[key].is_string()) return "";
  return trim(o[key].get<std::string>());
}

// The segment must be an integer inside [0, n), so it can index `lines` without further checks.
std::optional<size_t> line_ref(const json& o, size_t n) {
  if (!o.is_object() || !o.contains("segment") || !o["segment"].is_number_integer())
    return std::nullopt;
  const auto i = o["segment"].get<long long>();
  if (i < 0 || static_cast<size_t>(i) >= n) return std::nullopt;
  return static_cast<size_t>(i);
}

}  // namespace

Result<Analysis> provider_analysis(Provider& provider, const std::vector<Line>& lines,
                                   std::string_view meeting_title, std::string_view reference_date,
                                   const std::vector<KnownMemory>& known) {
  std::string transcript;
  // The size limit is checked before each line is added, so the transcript can pass 80 000
  // characters by at most one line.
  for (size_t i = 0; i < lines.size() && transcript.size() < 80000; ++i)
    transcript += "[" + std::to_string(i) + "] " + clock_text(lines[i].start_ms) + " " +
                  (lines[i].speaker.empty() ? "Participante" : lines[i].speaker) + ": " +
                  lines[i].text + "\n";
  std::string memories;
  // At most 200 memories are listed, numbered M1 upward, so Mn refers to known[n − 1] when replies
  // are read.
  for (size_t i = 0; i < known.size() && i < 200; ++i)
    memories += "M" + std::to_string(i + 1) + " (" + known[i].memory_type + ") " + known[i].title +
                ": " + known[i].content + "\n";
  const std::string system =
      "Analizas reuniones para Mirevo. Responde solo con un objeto JSON, en español, con estas "
      "claves: title (título breve), executive_summary (2-4 frases), key_points, "
      "important_facts, open_questions, risks, follow_ups (listas de frases), decisions (lista "
      "de {content, segment}), action_items (lista de {title, owner, due_date AAAA-MM-DD o "
      "null}), topics (lista de nombres cortos), memories (lista de {memory_type, title, "
      "content, segment, replaces}). memory_type es uno de fact, decision, person, preference, "
      "commitment, deadline, project_state, concept. segment es el número entre corchetes de la "
      "intervención de la que sale. replaces es el identificador M del recuerdo existente que "
      "este nuevo valor sustituye, o null. Guarda como recuerdo solo lo que siga siendo útil "
      "más adelante.";
  std::string user = "Fecha de la reunión: " + std::string(reference_date) + "\nTítulo: " +
                     (meeting_title.empty() ? "(sin título)" : std::string(meeting_title)) +
                     "\n\nRecuerdos existentes:\n" + (memories.empty() ? "(ninguno)\n" : memories) +
                     "\nTranscripción:\n" + transcript;
  ChatOptions options;
  options.json_object = true;
  auto reply = provider.chat({{"system", system}, {"user", user}}, options);
  if (!reply) return reply.error();
  // Parsing without exceptions turns malformed replies into a non-object, which is reported as a
  // provider error.
  const json j = json::parse(reply.value(), nullptr, false);
  if (!j.is_object())
    return Failure{codes::kProviderError, "El proveedor de IA devolvió un análisis ilegible."};

  static const std::set<std::string, std::less<>> types = {
      "fact",       "decision", "person",        "preference",
      "commitment", "deadline", "project_state", "concept"};
  // Only the first ten characters are kept, and only when they form a valid date.
  const std::string valid_from =
      parse_iso_date(reference_date) ? std::string(reference_date.substr(0, 10)) : "";
  Analysis a;
  a.title = str(j, "title");
  a.executive_summary = str(j, "executive_summary");
  a.key_points = string_list(j.value("key_points", json()));
  a.important_facts = string_list(j.value("important_facts", json()));
  a.open_questions = string_list(j.value("open_questions", json()));
  a.risks = string_list(j.value("risks", json()));
  a.follow_ups = string_list(j.value("follow_ups", json()));
  a.topics = string_list(j.value("topics", json()));
  // A decision can be a bare string or an object with content and segment. Its time comes from the
  // referenced line and stays empty without one.
  for (const auto& d : j.value("decisions", json::array())) {
    const std::string content = d.is_string() ? trim(d.get<std::string>()) : str(d, "content");
    if (content.empty()) continue;
    std::optional<int64_t> at;
    if (auto i = line_ref(d, lines.size())) at = lines[*i].start_ms;
    a.decisions.push_back({content, at});
  }
  for (const auto& it : j.value("action_items", json::array())) {
    Analysis::Action act{str(it, "title"), str(it, "owner"), str(it, "due_date")};
    if (act.title.empty()) continue;
    // A due date that is not a valid YYYY-MM-DD date is cleared, but the action is kept.
    if (!act.due_date.empty() && !parse_iso_date(act.due_date)) act.due_date.clear();
    a.actions.push_back(std::move(act));
  }
  for (const auto& m : j.value("memories", json::array())) {
    ExtractedMemory em;
    em.memory_type = str(m, "memory_type");
    // An unknown memory_type becomes "fact" instead of dropping the memory.
    if (!types.contains(em.memory_type)) em.memory_type = "fact";
    em.title = str(m, "title");
    em.content = str(m, "content");
    if (em.content.empty()) continue;
    em.valid_from = valid_from;
    auto i = line_ref(m, lines.size());
    if (!i) continue;  // a memory must come from something that was said
    em.line = *i;
    const std::string rep = str(m, "replaces");
    // "M3" points to known[2]. A number out of range, a text that does not parse as a number, or a
    // known memory newer than this meeting gives no link, and find_replaced is then tried instead.
    if (rep.size() > 1 && rep[0] == 'M') {
      const long n = std::strtol(rep.c_str() + 1, nullptr, 10);
      if (n >= 1 && static_cast<size_t>(n) <= known.size() && n <= 200) {
        const auto& k = known[static_cast<size_t>(n - 1)];
        const auto kf = parse_iso_date(k.valid_from), vf = parse_iso_date(valid_from);
        if (!(kf && vf && kf->iso() > vf->iso())) em.replaces_id = k.id;
      }
    }
    if (em.replaces_id.empty())
      em.replaces_id = find_replaced(known, em.memory_type, em.title, em.content, em.valid_from);
    a.memories.push_back(std::move(em));
  }
  // When the meeting already has a title, the proposed one is discarded, which matches
  // extractive_analysis.
  if (!trim(meeting_title).empty()) a.title.clear();
  return a;
}

}  // namespace mirevo::pipeline
