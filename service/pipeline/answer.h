#pragma once
// Answers drawn from memories: the copilot's short answer to a question heard in a meeting and
// the ask page's answer with numbered citations. With a provider the language model writes them
// from the prompts below; without one, an extractive answer quotes the best memories.

#include <string>
#include <string_view>
#include <vector>

#include "pipeline/provider.h"

namespace mirevo::pipeline {

struct SourceMemory {
  int number = 0;  // the n of the citation markers
  std::string memory_type;
  std::string title;
  std::string content;
  std::string meeting_title;
  std::string valid_from;  // date text, may be empty
};

std::string extractive_copilot_answer(const std::vector<SourceMemory>& sources);
std::string extractive_ask_answer(const std::vector<SourceMemory>& sources);

std::vector<ChatMessage> copilot_prompt(std::string_view question,
                                        const std::vector<SourceMemory>& sources,
                                        std::string_view recent_transcript);
std::vector<ChatMessage> ask_prompt(std::string_view question,
                                    const std::vector<SourceMemory>& sources);

// Removes citation markers whose numbers are not among the sources ("[2, 9]" with sources 1–3
// becomes "[2]"; "[9]" disappears), so every marker the app shows opens a real source.
std::string keep_valid_citations(std::string_view text, int source_count);

// Pieces of `text` for streaming, cut after blanks so that words and UTF-8 stay whole.
std::vector<std::string> stream_pieces(std::string_view text, size_t approx_bytes = 24);

}  // namespace mirevo::pipeline
