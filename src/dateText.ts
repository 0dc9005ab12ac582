const two = (n: number) => String(n).padStart(2, '0');

// Local time as "YYYY-MM-DD hh:mm:ss", the form the native side reads.
export function nowText(now: Date = new Date()): string {
  return (
    `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())} ` +
    `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}`
  );
}
