// Question detection, retrieval queries, citations and the offline analysis.
#include <gtest/gtest.h>

#include "pipeline/analysis.h"
#include "pipeline/answer.h"
#include "pipeline/questions.h"
#include "pipeline/text.h"

namespace mirevo::pipeline {
namespace {

// Table-driven GoogleTest checks for the Spanish text pipeline: question detection, folding and
// splitting, citation filtering, extractive answers, relative due dates and the offline meeting
// analysis. Each table loop streams the input after the assertion, so a failure names its case.
// The analysis tests share the eight-line kMeeting transcript, and one of them compares it with
// known memories dated before and after the meeting.
TEST(Questions, RecognisesSpanishQuestions) {
  struct Case {
    const char* text;
    bool question;
  };
  const Case cases[] = {
      {"¿Cuál es el presupuesto del proyecto?", true},
      {"Vale, y eso cuándo lo entregamos?", true},
      {"Bueno, ¿qué opinas?", true},
      {"Cuándo es la entrega", true},  // marks missing, accented opening
      {"Oye, sabes si Marta ya lo envió", true},
      {"Perfecto. ¿Y quién se encarga del informe?", true},
      {"Por qué no lo probamos mañana", true},
      {"Cuando termine la reunión mandamos el acta.", false},  // "cuando" without accent
      {"Tenemos que entregar el viernes.", false},
      {"¡Qué bien que hayáis venido!", false},
      {"Qué bien", false},
      {"¿Sí?", false},  // too short to be worth an answer
      {"El presupuesto es de cinco mil euros.", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_question(c.text), c.question) << c.text;
  // The statement before the question is dropped; only the asking sentence is returned, with its
  // opening ¿ kept.
  EXPECT_EQ(question_text("Perfecto. ¿Y quién se encarga del informe?"),
            "¿Y quién se encarga del informe?");
}

TEST(Text, FoldsAccentsAndSplitsSentences) {
  EXPECT_EQ(fold("¿Cuándo ÉRAMOS Niños?"), "¿cuando eramos ninos?");
  // ¡ is not an ASCII letter or digit, so like the colon it splits words; digits form words of
  // their own, as 2024 shows.
  EXPECT_EQ(words("Año 2024: ¡Añádelo!"), (std::vector<std::string>{"ano", "2024", "anadelo"}));
  // The period in 5.000 has digits on both sides and ends nothing, ?! stays one mark, the ellipsis
  // ends a sentence with no space after it, and the unterminated "listo" is still returned.
  EXPECT_EQ(sentences("Cuesta 5.000 euros. ¿Y el plazo?! Vale…listo"),
            (std::vector<std::string>{"Cuesta 5.000 euros.", "¿Y el plazo?!", "Vale…", "listo"}));
}

TEST(Citations, OnlyNumbersOfRealSourcesSurvive) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"El plazo es el viernes [1].", "El plazo es el viernes [1]."},
      {"Dato [2, 9] y otro [9].", "Dato [2] y otro."},
      {"Lista [1,3]", "Lista [1, 3]"},
      {"Sin marcas [nota] ni [0].", "Sin marcas [nota] ni."},
  };
  // With three sources, 0 and 9 are removed, a bracket left empty vanishes with the space before
  // it, non-numeric brackets stay, and kept lists are rewritten as "1, 3".
  for (const auto& c : cases) EXPECT_EQ(keep_valid_citations(c.in, 3), c.out) << c.in;
}

TEST(Answers, ExtractiveAnswersQuoteAndCiteTheMemories) {
  const std::vector<SourceMemory> sources = {
      {1, "fact", "Presupuesto", "El presupuesto es de 5.000 euros", "Planificación", ""},
      {2, "deadline", "", "La entrega es el 15 de marzo", "", ""}};
  const std::string ask = extractive_ask_answer(sources);
  // A titled memory is rendered as its bold title, its content with a period added, and its
  // 1-based position as the citation.
  EXPECT_NE(ask.find("**Presupuesto**: El presupuesto es de 5.000 euros. [1]"), std::string::npos);
  EXPECT_NE(ask.find("[2]"), std::string::npos);
  // The answer must already be in the filter's own form and cite only 1 and 2, or the filter would
  // change it.
  EXPECT_EQ(keep_valid_citations(ask, 2), ask);
  EXPECT_NE(extractive_copilot_answer(sources).find("5.000 euros"), std::string::npos);
  EXPECT_FALSE(extractive_copilot_answer({}).empty());

  std::string joined;
  // Whatever pieces 10 produces, concatenating them must give the answer back with nothing lost or
  // repeated.
  for (const auto& p : stream_pieces(ask, 10)) joined += p;
  EXPECT_EQ(joined, ask);
}

TEST(Dates, DueDatesRelativeToTheMeetingDay) {
  const Date ref{2025, 3, 12};  // a Wednesday
  struct Case {
    const char* text;
    const char* iso;  // nullptr: no date
  };
  // Against Wednesday 2025-03-12: 2 January has passed, so it rolls to 2026; "viernes" is two days
  // on; "el miércoles que viene" skips to the 19th, as does "la semana que viene" (seven days on);
  // "por la mañana" is not tomorrow; an impossible 31 February yields no date.
  const Case cases[] = {
      {"Lo entrego el 15 de marzo", "2025-03-15"},
      {"para el 2 de enero", "2026-01-02"},  // already past this year
      {"el 20/04/2026 sin falta", "2026-04-20"},
      {"mañana lo mando", "2025-03-13"},
      {"pasado mañana", "2025-03-14"},
      {"lo vemos el viernes", "2025-03-14"},
      {"el miércoles que viene", "2025-03-19"},
      {"la semana que viene", "2025-03-19"},
      {"a final de mes", "2025-03-31"},
      {"por la mañana hablamos", nullptr},
      {"el 31 de febrero", nullptr},
  };
  for (const auto& c : cases) {
    const auto d = find_date(c.text, ref);
    if (c.iso == nullptr)
      EXPECT_FALSE(d.has_value()) << c.text;
    else
      EXPECT_EQ(d ? d->iso() : "-", c.iso) << c.text;
  }
}

// Each line is a start offset in milliseconds, a speaker and the words spoken.
const std::vector<Line> kMeeting = {
    {0, "Ana", "Bueno, empezamos con el lanzamiento de la aplicación móvil."},
    {8000, "Luis", "El presupuesto del lanzamiento es de 12.000 euros."},
    {15000, "Ana", "¿Quién prepara la campaña del lanzamiento?"},
    {21000, "Luis", "Yo me encargo de la campaña y la envío el viernes."},
    {30000, "Ana", "Hemos decidido lanzar la aplicación en abril."},
    {38000, "Luis", "Hay un riesgo: el proveedor de pagos va con retraso."},
    {46000, "Ana", "Marta se encarga de revisar el contrato con el proveedor."},
    {55000, "Ana", "Lo retomamos en la próxima reunión de seguimiento."},
};

TEST(ExtractiveAnalysis, FindsDecisionsActionsFactsTopicsAndTitle) {
  const Analysis a = extractive_analysis(kMeeting, "", "2025-03-12", {});
  ASSERT_EQ(a.decisions.size(), 1u);
  EXPECT_EQ(a.decisions[0].content, "Hemos decidido lanzar la aplicación en abril.");
  // The decision keeps the offset of the line it came from, here the fifth line at 30 s.
  EXPECT_EQ(a.decisions[0].at_ms, 30000);

  ASSERT_EQ(a.actions.size(), 2u);
  EXPECT_EQ(a.actions[0].owner, "Luis");
  // Luis says "Yo me encargo", so the speaker owns it; "el viernes" from 2025-03-12 gives
  // 2025-03-14.
  EXPECT_EQ(a.actions[0].due_date, "2025-03-14");
  // Ana speaks, but the sentence names Marta, so the owner comes from the text.
  EXPECT_EQ(a.actions[1].owner, "Marta");

  ASSERT_FALSE(a.important_facts.empty());
  EXPECT_EQ(a.important_facts[0], "El presupuesto del lanzamiento es de 12.000 euros.");
  EXPECT_EQ(a.open_questions,
            std::vector<std::string>{"¿Quién prepara la campaña del lanzamiento?"});
  EXPECT_FALSE(a.risks.empty());
  EXPECT_FALSE(a.follow_ups.empty());
  ASSERT_FALSE(a.topics.empty());
  EXPECT_EQ(a.topics[0], "Lanzamiento");
  // rfind at position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(a.title.rfind("Reunión sobre Lanzamiento", 0), 0u);
  EXPECT_NE(a.executive_summary.find("Ana"), std::string::npos);

  bool budget_memory = false;
  for (const auto& m : a.memories)
    if (m.memory_type == "fact" && m.title == "Presupuesto del lanzamiento") {
      budget_memory = true;
      // line is the zero-based index of the budget sentence in kMeeting.
      EXPECT_EQ(m.line, 1u);
      EXPECT_EQ(m.valid_from, "2025-03-12");
    }
  EXPECT_TRUE(budget_memory);

  // Idempotent: the same transcript gives the same analysis.
  const Analysis again = extractive_analysis(kMeeting, "", "2025-03-12", {});
  EXPECT_EQ(again.executive_summary, a.executive_summary);
  EXPECT_EQ(again.memories.size(), a.memories.size());
  // A titled meeting keeps its title.
  EXPECT_TRUE(extractive_analysis(kMeeting, "Semanal", "2025-03-12", {}).title.empty());
}

TEST(ExtractiveAnalysis, ANewValueReplacesTheOlderOneButNotANewerOne) {
  const std::vector<KnownMemory> known = {
      {"m-old", "fact", "Presupuesto del lanzamiento",
       "El presupuesto del lanzamiento es de 9.000 euros.", "2025-02-01"},
      {"m-other", "fact", "Presupuesto de marketing",
       "El presupuesto de marketing es de 3.000 euros.", "2025-02-01"},
  };
  // "?" marks a missing budget memory, so that case fails both checks instead of passing as an
  // empty id.
  auto replaced = [](const Analysis& a) {
    for (const auto& m : a.memories)
      if (m.title == "Presupuesto del lanzamiento") return m.replaces_id;
    return std::string("?");
  };
  // The stored value with the same title is older than the meeting, so m-old is replaced; m-other
  // has another title and is not chosen.
  EXPECT_EQ(replaced(extractive_analysis(kMeeting, "", "2025-03-12", known)), "m-old");
  // An imported recording dated before the known value does not replace it.
  EXPECT_EQ(replaced(extractive_analysis(kMeeting, "", "2025-01-10", known)), "");
}

TEST(ExtractiveAnalysis, EmptyTranscriptGivesAnEmptyAnalysis) {
  const Analysis a = extractive_analysis({}, "", "2025-03-12", {});
  EXPECT_TRUE(a.executive_summary.empty());
  EXPECT_TRUE(a.decisions.empty());
  EXPECT_TRUE(a.memories.empty());
  EXPECT_TRUE(a.title.empty());
}

}  // namespace
}  // namespace mirevo::pipeline
