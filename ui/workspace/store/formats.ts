// Dates, clock times and durations as the screens show them (local time, Spanish).

const MONTHS = ["ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"];
const WEEKDAYS = ["dom", "lun", "mar", "mié", "jue", "vie", "sáb"];
const DAY_MS = 86_400_000;

const two = (n: number): string => String(n).padStart(2, "0");

/** Meeting-relative milliseconds as m:ss-style text: 65 000 → 01:05, 3 725 000 → 1:02:05. */
export function formatClock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${two(m)}:${two(sec)}`;
}

/** The inverse of `formatClock`: "01:05" → 65 000. */
export function parseClock(text: string): number {
  return text.split(":").reduce((value, part) => value * 60 + Number(part), 0) * 1000;
}

/** Whole minutes, at least one: 20 s → "1 min", 3 900 s → "1 h 05 min". */
export function formatDuration(seconds: number): string {
  const minutes = Math.max(1, Math.round(seconds / 60));
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return h > 0 ? `${h} h ${two(m)} min` : `${m} min`;
}

const PLAIN_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

/**
 * A plain YYYY-MM-DD date is that local calendar day (not UTC midnight, which would shift a day
 * west of Greenwich); anything else is an instant.
 */
export function toLocalDate(value: string | Date): Date {
  if (value instanceof Date) return value;
  const plain = PLAIN_DATE.exec(value);
  if (plain) return new Date(Number(plain[1]), Number(plain[2]) - 1, Number(plain[3]));
  return new Date(value);
}

const valid = (date: Date): boolean => !Number.isNaN(date.getTime());

/** Day of month and month abbreviation: "7 oct". Empty for an unreadable value. */
export function formatShortDate(value: string | Date): string {
  const date = toLocalDate(value);
  return valid(date) ? `${date.getDate()} ${MONTHS[date.getMonth()]}` : "";
}

/** Local calendar date as YYYY-MM-DD. */
export function localIsoDate(date: Date): string {
  return valid(date) ? `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}` : "";
}

/** 24-hour local clock time "HH:MM". */
export function formatTime(date: Date): string {
  return valid(date) ? `${two(date.getHours())}:${two(date.getMinutes())}` : "";
}

export function weekdayAbbreviation(date: Date): string {
  return valid(date) ? (WEEKDAYS[date.getDay()] ?? "") : "";
}

/** Monday 0 … Sunday 6, for week charts. */
export function weekdayIndex(date: Date): number {
  return (date.getDay() + 6) % 7;
}

function midnight(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/** Days from the calendar date to today: 0 today, 1 yesterday, negative in the future. */
export function dayAge(isoDate: string, now: Date = new Date()): number {
  // Rounded because a day across a daylight-saving change is 23 or 25 hours long.
  return Math.round((midnight(now) - midnight(toLocalDate(isoDate))) / DAY_MS);
}

export type HistoryGroup = "Hoy" | "Ayer" | "Últimos 7 días" | "Últimos 30 días" | "Anteriores";

export function historyGroup(isoDate: string, now: Date = new Date()): HistoryGroup {
  const age = dayAge(isoDate, now);
  if (age <= 0) return "Hoy";
  if (age === 1) return "Ayer";
  if (age < 7) return "Últimos 7 días";
  if (age < 30) return "Últimos 30 días";
  return "Anteriores";
}
