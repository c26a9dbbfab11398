import { describe, expect, it } from "vitest";
import type { MemoryRecord } from "../../api/types";
import {
  findSpace,
  NoSpace,
  statusBadge,
  toAnalysisView,
  toMeetingView,
  toMemoryView,
  toSpaceView,
  type MeetingView,
} from "./views";

const spaces = [
  toSpaceView({ id: "s1", name: "Trabajo", meeting_count: 3 }, [
    { id: "p1", name: "Lanzamiento", meeting_count: 2 },
  ]),
];

describe("meeting view", () => {
  it("dates by created_at when started_at is null, in local time", () => {
    const created = new Date(2024, 9, 7, 9, 5);
    const view = toMeetingView(
      { id: "m", status: "completed", created_at: created.toISOString(), started_at: null, duration_seconds: 3900 },
      spaces,
    );
    expect(view).toMatchObject({ iso: "2024-10-07", day: "7 oct", weekday: "lun", time: "09:05", duration: "1 h 05 min" });
  });

  it.each([
    ["created", "Sin iniciar"],
    ["starting", "Iniciando"],
    ["active", "En curso"],
    ["failed", "Con error"],
    ["processing", "—"],
    ["completed", "—"],
  ] as const)("without a duration, a %s meeting shows %s", (status, duration) => {
    expect(toMeetingView({ id: "m", status, created_at: "2024-01-01T00:00:00Z" }, spaces).duration).toBe(duration);
  });

  it("names untitled meetings, projects and participants", () => {
    const view = toMeetingView(
      {
        id: "m",
        status: "completed",
        created_at: "2024-01-01T00:00:00Z",
        title: null,
        space_id: "gone",
        project_id: "p1",
        participants: [
          { name: "Ana", email: "ana@x.es", is_owner: true },
          { name: null, email: "luis@x.es", is_owner: false },
          { is_owner: false },
        ],
      },
      spaces,
    );
    expect(view).toMatchObject({
      title: "Reunión sin título",
      untitled: true,
      project: "Lanzamiento",
      participants: ["Ana", "luis@x.es", "Participante"],
      guests: ["luis@x.es", "Participante"],
    });
    // Its space was archived: the lookup falls back to the fixed entry.
    expect(findSpace(spaces, view.spaceId)).toBe(NoSpace);
    expect(findSpace(spaces, null).name).toBe("Sin espacio");
    expect(findSpace(spaces, "s1").name).toBe("Trabajo");
  });

  it.each([
    [{ saving: true, status: "completed" }, "Guardando"],
    [{ saving: false, status: "active" }, "En curso"],
    [{ saving: false, status: "processing" }, "Procesando"],
    [{ saving: false, status: "failed" }, "Con error"],
    [{ saving: false, status: "created" }, null],
    [{ saving: false, status: "completed" }, null],
  ] as Array<[Pick<MeetingView, "saving" | "status">, string | null]>)("badge of %j is %s", (meeting, badge) => {
    expect(statusBadge(meeting)).toBe(badge);
  });
});

describe("memory view", () => {
  const base: MemoryRecord = {
    id: "mem",
    memory_type: "deadline",
    content: "30 de junio",
    is_current: true,
  };

  it.each([
    [{ is_current: false, valid_until: "2024-06-30", valid_from: "2024-01-02" }, "Hasta el 30 jun"],
    [{ is_current: true, valid_until: "2024-06-30", valid_from: "2024-01-02" }, "Desde el 2 ene"],
    [{ is_current: false, valid_until: null, valid_from: "2024-01-02" }, "Desde el 2 ene"],
    [{ is_current: true }, ""],
  ])("%j is dated %s", (dates, updated) => {
    expect(toMemoryView({ ...base, ...dates }).updated).toBe(updated);
  });

  it("takes its source from the first meeting and segment references", () => {
    expect(toMemoryView(base)).toMatchObject({
      title: "Plazo",
      meetingId: "",
      sourceTitle: "Reunión sin título",
      sourceTime: "",
      speaker: null,
      quote: null,
    });
    const sourced = toMemoryView({
      ...base,
      title: "Entrega",
      meetings: [{ id: "m1", title: "Kickoff", created_at: "2024-01-01" }, { id: "m2", created_at: "2024-01-02" }],
      segments: [{ meeting_id: "m9", start_ms: 65_000, speaker: "Ana", text: "El 30 de junio" }],
    });
    expect(sourced).toMatchObject({
      title: "Entrega",
      meetingId: "m1",
      sourceTitle: "Kickoff",
      sourceTime: "01:05",
      speaker: "Ana",
      quote: "El 30 de junio",
    });
    expect(toMemoryView({ ...base, segments: [{ meeting_id: "m9", start_ms: 0, text: "x" }] }).meetingId).toBe("m9");
  });
});

describe("analysis view", () => {
  it("flattens summary entries and formats decisions and action items", () => {
    const view = toAnalysisView(
      {
        summary: {
          executive_summary: "Resumen",
          structured_summary: {
            key_points: ["uno", { text: "dos" }, { text: "" }, ""],
            risks: null,
          },
        },
        decisions: [
          { content: "Lanzar", decided_at_ms: 125_000 },
          { content: "Contratar", decided_at_ms: null },
        ],
        action_items: [
          { id: "i1", title: "Enviar", status: "done", meeting_id: "m", owner: null, due_date: "2024-07-04" },
          { id: "i2", title: "Llamar", status: "open", meeting_id: "m", owner: "Luis" },
        ],
        topics: [{ name: "Ventas" }],
      },
      [],
    );
    expect(view).toMatchObject({
      summary: "Resumen",
      keyPoints: ["uno", "dos"],
      risks: [],
      facts: [],
      decisions: [
        { text: "Lanzar", t: "02:05" },
        { text: "Contratar", t: "" },
      ],
      actions: [
        { id: "i1", owner: "Sin responsable", due: "4 jul", done: true },
        { id: "i2", owner: "Luis", done: false },
      ],
      topics: ["Ventas"],
    });
    expect(view.actions[1]).not.toHaveProperty("due");
  });
});
