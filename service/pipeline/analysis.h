#pragma once
// Analysis of a finished meeting's transcript: summary, the five structured lists, decisions,
// action items, topics, a title and memories. `extractive_analysis` is deterministic and works
// offline (Spanish cue phrases, dates and amounts, frequent terms); `provider_analysis` asks the
// language model for the same record as JSON and checks what comes back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/provider.h"
#include "pipeline/result.h"

namespace mirevo::pipeline {

struct Line {
  int64_t start_ms = 0;
  std::string speaker;
  std::string text;
};

struct KnownMemory {
  std::string id;
  std::string memory_type;
  std::string title;
  std::string content;
  std::string valid_from;  // YYYY-MM-DD… or empty
};

struct ExtractedMemory {
  std::string memory_type;
  std::string title;
  std::string content;
  std::string valid_from;
  std::string replaces_id;  // a known memory this value supersedes
  size_t line = 0;          // index of the source line
};

struct Analysis {
  std::string title;
  std::string executive_summary;
  std::vector<std::string> key_points, important_facts, open_questions, risks, follow_ups;
  struct Decision {
    std::string content;
    std::optional<int64_t> at_ms;
  };
  std::vector<Decision> decisions;
  struct Action {
    std::string title;
    std::string owner;
    std::string due_date;  // YYYY-MM-DD or empty
  };
  std::vector<Action> actions;
  std::vector<std::string> topics;
  std::vector<ExtractedMemory> memories;
};

// A civil date; `reference` texts are YYYY-MM-DD (a longer ISO instant is cut to its date).
struct Date {
  int y = 0, m = 0, d = 0;
  std::string iso() const;
};
std::optional<Date> parse_iso_date(std::string_view text);

// The first due date a sentence names ("el 15 de marzo", "15/03", "mañana", "el viernes",
// "la semana que viene", "a final de mes"), relative to `reference`.
std::optional<Date> find_date(std::string_view sentence, const Date& reference);

// Whether the sentence names an amount of money, a percentage or a count with units.
bool has_amount(std::string_view sentence);

// `reference_date`: the day the meeting took place (recorded or started), YYYY-MM-DD.
Analysis extractive_analysis(const std::vector<Line>& lines, std::string_view meeting_title,
                             std::string_view reference_date,
                             const std::vector<KnownMemory>& known);

Result<Analysis> provider_analysis(Provider& provider, const std::vector<Line>& lines,
                                   std::string_view meeting_title, std::string_view reference_date,
                                   const std::vector<KnownMemory>& known);

// The known memory a new value replaces: same type and same subject (title), different content.
std::string find_replaced(const std::vector<KnownMemory>& known, std::string_view type,
                          std::string_view title, std::string_view content,
                          std::string_view valid_from);

}  // namespace mirevo::pipeline
