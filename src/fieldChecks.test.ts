import { describe, expect, it } from 'vitest';
import {
  checkImageExif,
  checkImageExifStep,
  checkImageNum,
  checkImageSize,
} from './fieldChecks';

describe('count, height and width', () => {
  // [typed, stored, count passes, size passes]
  const cases: [string, string, boolean, boolean][] = [
    ['10', '10', true, true],
    ['1', '1', true, true],
    ['+5', '+5', true, true],
    ['010', '010', true, true],
    ['  7 \u3000', '7', true, true],
    ['2147483647', '2147483647', true, true],
    ['2147483648', '2147483648', false, true],
    ['4294967295', '4294967295', false, true],
    ['4294967296', '4294967296', false, false],
    ['9'.repeat(400), '9'.repeat(400), false, false],
    ['', '', false, false],
    ['   ', '', false, false],
    ['0', '0', false, false],
    ['+0', '+0', false, false],
    ['-0', '-0', false, false],
    ['-3', '-3', false, false],
    ['1.5', '1.5', false, false],
    ['10.0', '10.0', false, false],
    ['5.', '5.', false, false],
    ['.5e1', '.5e1', false, false],
    ['1e3', '1e3', false, false],
    ['0x10', '0x10', false, false],
    ['0b11', '0b11', false, false],
    ['0o7', '0o7', false, false],
    ['abc', 'abc', false, false],
    ['Infinity', 'Infinity', false, false],
    ['++5', '++5', false, false],
    ['1 0', '1 0', false, false],
    ['１２', '１２', false, false],
  ];
  it.each(cases)('%j → %j (count %s, size %s)', (typed, stored, countOk, sizeOk) => {
    expect(checkImageNum(typed)).toEqual({ text: stored, invalid: !countOk });
    expect(checkImageSize(typed)).toEqual({ text: stored, invalid: !sizeOk });
  });
});

describe('step', () => {
  const cases: [string, string, boolean][] = [
    ['', '', true],
    ['  ', '', true],
    ['0', '0', true],
    ['+0', '+0', true],
    [' 3600 ', '3600', true],
    ['2147483647', '2147483647', true],
    ['2147483648', '2147483648', false],
    ['-1', '-1', false],
    ['-0', '-0', false],
    ['1.5', '1.5', false],
    ['1e3', '1e3', false],
    ['0x10', '0x10', false],
  ];
  it.each(cases)('%j → %j (passes %s)', (typed, stored, ok) => {
    expect(checkImageExifStep(typed)).toEqual({ text: stored, invalid: !ok });
  });
});

describe('start date-time', () => {
  const cases: [string, string, boolean][] = [
    ['2024-01-05 07:00:00', '2024-01-05 07:00:00', true],
    ['2024-01-05   07:00:00 ', '2024-01-05 07:00:00', true],
    ['  0000-02-29 23:59:59', '0000-02-29 23:59:59', true],
    ['2024-02-29 10:00:00', '2024-02-29 10:00:00', true],
    ['2000-02-29 10:00:00', '2000-02-29 10:00:00', true],
    ['9999-12-31 23:59:59', '9999-12-31 23:59:59', true],
    // The pattern matches but the day does not exist: normalised, flagged.
    ['2024-02-31  10:00:00', '2024-02-31 10:00:00', false],
    ['2023-02-29 10:00:00', '2023-02-29 10:00:00', false],
    ['1900-02-29 10:00:00', '1900-02-29 10:00:00', false],
    ['2024-04-31 10:00:00', '2024-04-31 10:00:00', false],
    ['2024-13-01 10:00:00', '2024-13-01 10:00:00', false],
    ['2024-00-10 10:00:00', '2024-00-10 10:00:00', false],
    ['2024-01-00 10:00:00', '2024-01-00 10:00:00', false],
    // The pattern fails: stored exactly as typed.
    ['2024-01-05 7:00:00', '2024-01-05 7:00:00', false],
    ['2024-01-05 24:00:00', '2024-01-05 24:00:00', false],
    ['2024-01-05 10:60:00', '2024-01-05 10:60:00', false],
    ['2024-01-05\t10:00:00', '2024-01-05\t10:00:00', false],
    ['2024-01-0510:00:00', '2024-01-0510:00:00', false],
    ['2024-01-05\u300010:00:00', '2024-01-05\u300010:00:00', false],
    [' 2024-01-05 10:00:00\n', ' 2024-01-05 10:00:00\n', false],
    ['２０２４-01-05 10:00:00', '２０２４-01-05 10:00:00', false],
    ['', '', false],
  ];
  it.each(cases)('%j → %j (passes %s)', (typed, stored, ok) => {
    expect(checkImageExif(typed)).toEqual({ text: stored, invalid: !ok });
  });
});
