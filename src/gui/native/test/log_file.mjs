// Reads the add-on's own log file in the sandbox (as root the module logs to
// the system log directory). Lines are written by a background thread, so a
// reader waits for a marker line logged after what it wants to see.
import fs from 'node:fs';
import path from 'node:path';
import { eventually } from '../../../../tests/support/promises.mjs';
import { addon } from './addon_and_daemon.mjs';

export const systemLogDir = '/private/var/log/OvraVPNClient';

export function logText(prefix) {
  if (!fs.existsSync(systemLogDir)) return '';
  return fs.readdirSync(systemLogDir).filter((name) => name.startsWith(prefix)).sort()
    .map((name) => fs.readFileSync(path.join(systemLogDir, name), 'utf8')).join('');
}

// Starts the module's logging under `prefix` and gives a reader of the lines
// written since the previous read: each read logs a marker and waits for it.
export function startLogging(prefix) {
  addon.initGuiLogging(prefix);
  let seen = 0;
  let markers = 0;
  return async function linesSinceLastRead() {
    const marker = `-- marker ${++markers} --`;
    addon.logMessage('error', marker);
    const text = await eventually(() => logText(prefix), (t) => t.includes(marker));
    if (!text.includes(marker)) throw new Error(`log marker not written: ${marker}`);
    const at = text.indexOf(marker);
    const lineStart = text.lastIndexOf('\n', at) + 1;
    const lines = text.slice(seen, lineStart).split('\n').filter(Boolean);
    seen = text.indexOf('\n', at) + 1;
    return lines;
  };
}

// "LEVEL message" of a log line, dropping time, thread and fields.
export function levelAndMessage(line, messages) {
  const level = line.match(/Z\s+(ERROR|WARN|INFO|DEBUG|TRACE) /)?.[1];
  const message = messages.find((m) => line.includes(` ${m}`));
  return message ? `${level} ${message}` : null;
}
