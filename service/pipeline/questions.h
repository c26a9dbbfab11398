#pragma once
// Recognises questions in a final transcript segment: Spanish question marks, or a sentence
// that opens like a question ("qué", "cuándo", "sabes si…") when the recogniser left the marks
// out. Exclamations ("¡Qué bien!") are not questions.

#include <string>
#include <string_view>

namespace mirevo::pipeline {

bool looks_like_question(std::string_view text);

// The question part of a segment: its last sentence that is a question, or the whole text.
std::string question_text(std::string_view text);

// Whether the heuristics are unsure enough for the provider's judgement to be worth a request:
// text without any closing punctuation.
bool question_is_ambiguous(std::string_view text);

}  // namespace mirevo::pipeline
