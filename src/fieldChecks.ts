// Checks of the form's fields. Each returns the text to store (also when the
// field fails) and whether the field is flagged. The native side reads counts,
// sizes and steps as an optional sign and decimal digits into fixed-width
// integers, so only texts it can read pass here.

export interface FieldCheck {
  text: string;
  invalid: boolean;
}

const PLUS_DIGITS = /^\+?[0-9]+$/;

export const MAX_COUNT = 2147483647;
export const MAX_SIZE = 4294967295;
export const MAX_STEP = 2147483647;

function checkUnsigned(raw: string, min: number, max: number): FieldCheck {
  const text = raw.trim();
  if (!PLUS_DIGITS.test(text)) return { text, invalid: true };
  // Leading zeros and "+" are fine for Number; a very long digit string
  // gives a value far above any limit, or Infinity.
  const value = Number(text);
  return { text, invalid: !(value >= min && value <= max) };
}

export function checkImageNum(raw: string): FieldCheck {
  return checkUnsigned(raw, 1, MAX_COUNT);
}

export function checkImageSize(raw: string): FieldCheck {
  return checkUnsigned(raw, 1, MAX_SIZE);
}

export function checkImageExifStep(raw: string): FieldCheck {
  const text = raw.trim();
  if (text === '') return { text, invalid: false };
  return checkUnsigned(text, 0, MAX_STEP);
}

const START_PATTERN = /^ *\d{4}-\d{2}-\d{2} +([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] *$/;

function isLeapYear(year: number): boolean {
  return year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
}

function daysInMonth(year: number, month: number): number {
  if (month === 2) return isLeapYear(year) ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

// "YYYY-MM-DD": a real day of the proleptic Gregorian calendar.
function isExistingDate(date: string): boolean {
  const [year, month, day] = date.split('-').map(Number);
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

export function checkImageExif(raw: string): FieldCheck {
  // \d in a JavaScript pattern without the u flag is ASCII only.
  if (!START_PATTERN.test(raw)) return { text: raw, invalid: true };
  const text = raw.replace(/^ +| +$/g, '').replace(/ +/g, ' ');
  return { text, invalid: !isExistingDate(text.slice(0, text.indexOf(' '))) };
}
