/*
 * Builds answers from memories in two ways: extractive fallbacks that quote the memories directly,
 * and chat prompts for the language model. The two prompt builders share sources_block, which
 * numbers each memory the same way the extractive ask answer does. A model reply is then passed
 * through keep_valid_citations with the number of sources, and stream_pieces cuts the final text
 * for sending.
 */
#include "pipeline/answer.h"

#include <cctype>

#include "pipeline/text.h"

namespace mirevo::pipeline {
namespace {

// Falls back to the first 60 bytes of the content when the memory has no title, or to the whole
// content if it is shorter.
std::string label(const SourceMemory& s) {
  return s.title.empty() ? s.content.substr(0, std::min<size_t>(60, s.content.size())) : s.title;
}

// Trims the text and ends it with a period unless it already ends in '.', '?' or '!', so quoted
// contents read as sentences. Empty text stays empty.
std::string sentence(std::string text) {
  text = trim(text);
  if (!text.empty() && text.back() != '.' && text.back() != '?' && text.back() != '!') text += '.';
  return text;
}

// Writes one line per memory, led by its bracketed number so the model can cite it. Type, title,
// meeting and start date appear only when non-empty. With no sources the block says so rather than
// being empty.
std::string sources_block(const std::vector<SourceMemory>& sources) {
  std::string out;
  for (const auto& s : sources) {
    out += "[" + std::to_string(s.number) + "] ";
    if (!s.memory_type.empty()) out += "(" + s.memory_type + ") ";
    if (!s.title.empty()) out += s.title + ": ";
    out += s.content;
    if (!s.meeting_title.empty()) out += " — reunión «" + s.meeting_title + "»";
    if (!s.valid_from.empty()) out += ", desde " + s.valid_from;
    out += "\n";
  }
  return out.empty() ? "(sin recuerdos relevantes)\n" : out;
}

}  // namespace

// Quotes at most the first two sources, in the order given, so the caller's ranking decides what
// is shown.
std::string extractive_copilot_answer(const std::vector<SourceMemory>& sources) {
  if (sources.empty()) return "No encontré nada sobre esto en tu memoria.";
  std::string out =
      "Según tu memoria: **" + label(sources[0]) + "**: " + sentence(sources[0].content);
  if (sources.size() > 1)
    out += " También: **" + label(sources[1]) + "**: " + sentence(sources[1].content);
  return out;
}

// Lists every source with its own number, matching the markers the ask prompt teaches the model to
// use.
std::string extractive_ask_answer(const std::vector<SourceMemory>& sources) {
  if (sources.empty()) return "No encontré nada sobre eso en tu memoria.";
  std::string out = "Esto es lo que recuerdo:\n\n";
  for (const auto& s : sources) {
    out +=
        "- **" + label(s) + "**: " + sentence(s.content) + " [" + std::to_string(s.number) + "]\n";
  }
  return out;
}

std::vector<ChatMessage> copilot_prompt(std::string_view question,
                                        const std::vector<SourceMemory>& sources,
                                        std::string_view recent_transcript) {
  std::string system =
      "Eres el copiloto de Mirevo. Durante una reunión, alguien acaba de hacer una pregunta. "
      "Responde en español, en una o dos frases, usando solo los recuerdos del usuario que se "
      "indican. Destaca el dato clave con **negritas**. Si los recuerdos no bastan, dilo "
      "brevemente.";
  std::string user = "Recuerdos:\n" + sources_block(sources);
  // The meeting tail goes between the memories and the question, and only when there is one.
  if (!recent_transcript.empty())
    user += "\nLo último de la reunión:\n" + std::string(recent_transcript) + "\n";
  user += "\nPregunta: " + std::string(question);
  return {{"system", system}, {"user", user}};
}

std::vector<ChatMessage> ask_prompt(std::string_view question,
                                    const std::vector<SourceMemory>& sources) {
  std::string system =
      "Eres Mirevo y respondes preguntas sobre las reuniones del usuario usando solo sus "
      "recuerdos numerados. Responde en español con un marcado ligero (párrafos, listas con "
      "'- ', **negritas**). Cita cada dato con su número entre corchetes, por ejemplo [1] o "
      "[1, 3]. No cites números que no estén en la lista. Si no hay recuerdos suficientes, dilo.";
  std::string user =
      "Recuerdos:\n" + sources_block(sources) + "\nPregunta: " + std::string(question);
  return {{"system", system}, {"user", user}};
}

// Scans once, copying characters. A '[' whose text up to the next ']' holds only digits, commas
// and spaces is rebuilt from its in-range numbers joined by ', '. Brackets with other content,
// such as '[nota]' or '[]', are copied unchanged.
std::string keep_valid_citations(std::string_view text, int source_count) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '[') {
      const size_t close = text.find(']', i);
      if (close != std::string_view::npos) {
        std::string_view inner = text.substr(i + 1, close - i - 1);
        bool shape = !inner.empty();
        for (char c : inner)
          if (!std::isdigit(static_cast<unsigned char>(c)) && c != ',' && c != ' ') shape = false;
        if (shape) {
          std::string kept;
          size_t p = 0;
          while (p < inner.size()) {
            while (p < inner.size() && !std::isdigit(static_cast<unsigned char>(inner[p]))) ++p;
            size_t q = p;
            while (q < inner.size() && std::isdigit(static_cast<unsigned char>(inner[q]))) ++q;
            // Runs of six or more digits are skipped unread, which keeps std::stoi within int
            // range.
            if (q > p && q - p < 6) {
              const int n = std::stoi(std::string(inner.substr(p, q - p)));
              if (n >= 1 && n <= source_count)
                kept += (kept.empty() ? "" : ", ") + std::to_string(n);
            }
            p = q;
          }
          // When no number survives, the marker vanishes along with one blank before it: 'dato
          // [9].' with three sources becomes 'dato.'.
          if (!kept.empty())
            out += "[" + kept + "]";
          else if (!out.empty() && out.back() == ' ')
            out.pop_back();
          i = close + 1;
          continue;
        }
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

// Cuts only right after a space or newline once the piece holds at least approx_bytes, so a long
// word makes a piece longer. The remainder forms the last piece. Joined, the pieces give back the
// text exactly, and empty text gives no pieces.
std::vector<std::string> stream_pieces(std::string_view text, size_t approx_bytes) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    cur.push_back(text[i]);
    if ((text[i] == ' ' || text[i] == '\n') && cur.size() >= approx_bytes) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace mirevo::pipeline
