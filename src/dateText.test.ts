import { expect, it } from 'vitest';
import { nowText } from './dateText';

it.each([
  [new Date(2024, 2, 5, 9, 7, 2), '2024-03-05 09:07:02'],
  [new Date(2023, 11, 31, 23, 59, 59), '2023-12-31 23:59:59'],
  [new Date(2024, 0, 1, 0, 0, 0), '2024-01-01 00:00:00'],
])('formats %s as local time %s', (date, text) => {
  expect(nowText(date)).toBe(text);
});
