import { describe, expect, it } from "vitest";
import {
  dayAge,
  formatClock,
  formatDuration,
  formatShortDate,
  historyGroup,
  parseClock,
  weekdayIndex,
} from "./formats";

describe("formatClock and parseClock", () => {
  it.each([
    [0, "00:00"],
    [999, "00:00"],
    [65_000, "01:05"],
    [599_999, "09:59"],
    [3_599_000, "59:59"],
    [3_600_000, "1:00:00"],
    [3_725_000, "1:02:05"],
    [36_000_000, "10:00:00"],
  ])("%i ms reads %s and parses back to whole seconds", (ms, text) => {
    expect(formatClock(ms)).toBe(text);
    expect(parseClock(text)).toBe(Math.floor(ms / 1000) * 1000);
  });
});

describe("formatDuration", () => {
  it.each([
    [0, "1 min"],
    [20, "1 min"],
    [29, "1 min"],
    [90, "2 min"],
    [3540, "59 min"],
    [3570, "1 h 00 min"],
    [3600, "1 h 00 min"],
    [3900, "1 h 05 min"],
    [7260, "2 h 01 min"],
  ])("%i s is %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe("formatShortDate", () => {
  it("reads a plain date as that local calendar day", () => {
    expect(formatShortDate("2024-03-01")).toBe("1 mar");
    expect(formatShortDate("2024-12-31")).toBe("31 dic");
  });

  it("shows an instant on its local day", () => {
    const instant = new Date(2024, 9, 7, 23, 30);
    expect(formatShortDate(instant.toISOString())).toBe("7 oct");
    expect(formatShortDate(new Date(2024, 0, 15, 0, 5))).toBe("15 ene");
  });

  it("gives no text for an unreadable value", () => {
    expect(formatShortDate("mañana")).toBe("");
  });
});

describe("dayAge and historyGroup", () => {
  const now = new Date(2024, 5, 30, 10, 0);
  it.each([
    ["2024-07-02", -2, "Hoy"],
    ["2024-06-30", 0, "Hoy"],
    ["2024-06-29", 1, "Ayer"],
    ["2024-06-28", 2, "Últimos 7 días"],
    ["2024-06-24", 6, "Últimos 7 días"],
    ["2024-06-23", 7, "Últimos 30 días"],
    ["2024-06-01", 29, "Últimos 30 días"],
    ["2024-05-31", 30, "Anteriores"],
    ["2023-06-30", 366, "Anteriores"],
  ])("%s is %i days old: %s", (iso, age, group) => {
    expect(dayAge(iso, now)).toBe(age);
    expect(historyGroup(iso, now)).toBe(group);
  });

  it("counts calendar days across a daylight-saving change", () => {
    // Whatever the zone, 31 days separate these two midnights.
    expect(dayAge("2024-03-01", new Date(2024, 3, 1, 0, 30))).toBe(31);
  });
});

describe("weekdayIndex", () => {
  it("starts the week on Monday", () => {
    expect(weekdayIndex(new Date(2024, 6, 1))).toBe(0); // a Monday
    expect(weekdayIndex(new Date(2024, 6, 7))).toBe(6); // a Sunday
  });
});
