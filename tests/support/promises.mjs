// Promise helpers shared by the script tests (the add-on's and the agent's).
// Loads nothing of the product, so that any test may import it.

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Asks `probe` (which may return a promise) until `done(value)` holds or `ms`
// have passed, and gives the last value, so that the caller asserts on what
// was seen. For what happens a little later and is announced to no one: a
// file written, a connection closed, a log line flushed. Asks at once, then
// after short pauses (1 ms, doubling to 10 ms, the last one cut at the limit).
// The limit is a hang guard: generous, so that a loaded machine never trips it.
export async function eventually(probe, done = Boolean, ms = 20000) {
  const until = Date.now() + ms;
  for (let pause = 1; ; pause = Math.min(pause * 2, 10)) {
    const value = await probe();
    const left = until - Date.now();
    if (done(value) || left <= 0) return value;
    await sleep(Math.min(pause, left));
  }
}

// The settled outcome of a promise, for table-driven checks.
export async function settle(promise) {
  try {
    return { value: await promise };
  } catch (error) {
    return { error };
  }
}
