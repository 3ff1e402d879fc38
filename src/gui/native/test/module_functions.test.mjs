// The eleven synchronous module functions, called from script inside the
// sandbox: what each returns or throws, what it logs, and what it leaves in
// the user metrics store.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { addon, addonPath, withDaemon, DaemonClientWrapper, settle } from './addon_and_daemon.mjs';
import { startLogging, logText } from './log_file.mjs';

const resources = '/Applications/Ovra VPN Client/Ovra VPN Client.app/Contents/Resources';
const userStore = '/Library/Application Support/OvraVPNClient/metrics/metrics_user.db';

// Read once per process, on first use: the bundle is in place before anything
// of the module runs (the log file's header reads the version too).
fs.mkdirSync(path.join(resources, 'locales'), { recursive: true });
fs.writeFileSync(path.join(resources, 'app_version'), '4.5.6\n');
const catalogue = (text) => JSON.stringify({ MSG_PROFILE_NOT_FOUND: { text } });
fs.writeFileSync(path.join(resources, 'locales', 'content_en.json'), catalogue('Profile not found'));
fs.writeFileSync(path.join(resources, 'locales', 'content_fr.json'), catalogue('Profil introuvable'));
fs.writeFileSync(path.join(resources, 'locales', 'content_de.json'), catalogue('Profil nicht gefunden'));

const readLog = startLogging('ovra_vpn_client_gui_functions');

test('initLocale: the first initialisation wins', async () => {
  assert.equal(addon.initLocale('fr_FR.UTF-8'), undefined);
  assert.equal(addon.initLocale('de'), undefined);
  await withDaemon(async (daemon) => {
    await daemon.reply('DeleteProfile', { error: { code: 5, message: 'x', apiError: { code: 0x10000002, details: {} } } });
    const { error } = await settle(new DaemonClientWrapper().deleteProfile('gone'));
    assert.equal(error.message, '[268435458] Profil introuvable');
  });
});

test('getVersion: the bundle\'s version file', () => {
  assert.equal(addon.getVersion(), '4.5.6');
});

test('isAdmin: true as root, false as an unprivileged user', () => {
  assert.equal(process.geteuid(), 0);
  assert.equal(addon.isAdmin(), true);
  // The unprivileged child loads a copy it can read.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gui-native-admin-'));
  try {
    fs.chmodSync(dir, 0o755);
    fs.copyFileSync(addonPath, path.join(dir, 'addon.node'));
    fs.chmodSync(path.join(dir, 'addon.node'), 0o755);
    const out = execFileSync('/usr/bin/setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups',
      process.execPath, '-e', `process.stdout.write(String(require(${JSON.stringify(path.join(dir, 'addon.node'))}).isAdmin()))`],
    { encoding: 'utf8', cwd: dir });
    assert.equal(out, 'false');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('validateOvpnFilePath: its order of checks and each text', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gui-native-ovpn-'));
  const file = path.join(dir, 'work.ovpn');
  fs.writeFileSync(file, 'client\n');
  const invalid = 'Path contains invalid characters (NoControlChars)';
  const cases = [
    ['an existing file', file, null],
    ['an existing directory', dir, null],
    ['three spaces', '   ', 'Path cannot be empty'],
    ['5000 spaces', ' '.repeat(5000), 'Path cannot be empty'],
    ['4097 bytes', `/${'a'.repeat(4096)}`, 'Path exceeds maximum length of 4096 bytes'],
    ['4097 bytes of multi-byte characters', `/${'é'.repeat(2048)}`, 'Path exceeds maximum length of 4096 bytes'],
    ['a line feed at the end', `${file}\n`, invalid],
    ['a tab', `${dir}/a\tb`, invalid],
    ['U+0085', `${file}\u0085`, invalid],
    ['missing', `${dir}/missing.ovpn`, `File not found: ${dir}/missing.ovpn`],
    ['a leading space', ` ${file}`, `File not found:  ${file}`],
  ];
  try {
    for (const [name, value, message] of cases) {
      if (message === null) {
        assert.equal(addon.validateOvpnFilePath(value), undefined, name);
      } else {
        assert.throws(() => addon.validateOvpnFilePath(value), (e) => {
          assert.ok(e instanceof Error, name);
          assert.equal(e.code, 'GenericFailure', name);
          assert.equal(e.message, message, name);
          return true;
        });
      }
    }
    assert.throws(() => addon.validateOvpnFilePath(42), { code: 'StringExpected' });
    assert.throws(() => addon.validateOvpnFilePath(), { code: 'StringExpected' });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('logMessage: exact level names, anything else at info, the text taken as it is', async () => {
  await readLog();
  const cases = [['error', 'ERROR'], ['warn', 'WARN'], ['info', 'INFO'], ['WARN', 'INFO'], ['trace', 'INFO'],
    ['', 'INFO'], ['debug', null]];
  for (const [level, written] of cases) {
    assert.equal(addon.logMessage(level, `{} from ${level || 'empty'}`), undefined);
  }
  assert.throws(() => addon.logMessage(1, 'never'), { code: 'StringExpected' });
  assert.throws(() => addon.logMessage('info'), { code: 'StringExpected' });
  const lines = await readLog();
  for (const [level, written] of cases) {
    const line = lines.find((l) => l.endsWith(` {} from ${level || 'empty'}`));
    if (written === null) {
      assert.equal(line, undefined, `${level}: dropped by the default filter`);
    } else {
      assert.match(line ?? '', new RegExp(`Z\\s+${written} `), level);
    }
  }
  assert.equal(lines.some((l) => l.includes('never')), false);
});

test('getThirdPartyNotices: the file\'s text, or "" with an error line when the path check fails', async () => {
  const notices = path.join(resources, 'THIRD-PARTY-LICENSES.txt');
  await readLog();
  assert.equal(addon.getThirdPartyNotices(), '');
  assert.match((await readLog()).join('\n'),
    /ERROR .*Third-party licenses file failed path validation error=Path not found: \/Applications\/Ovra VPN Client/);

  fs.writeFileSync(path.join(resources, 'real.txt'), 'A\n');
  fs.symlinkSync(path.join(resources, 'real.txt'), notices);
  assert.equal(addon.getThirdPartyNotices(), '');
  assert.match((await readLog()).join('\n'), /failed path validation error=Path is a symlink: /);
  fs.rmSync(notices);

  fs.writeFileSync(notices, Buffer.from([0x63, 0x61, 0x66, 0xe9]));
  assert.equal(addon.getThirdPartyNotices(), '');
  assert.deepEqual(await readLog(), []);

  fs.writeFileSync(notices, 'Library A — MIT\n');
  assert.equal(addon.getThirdPartyNotices(), 'Library A — MIT\n');
});

test('metrics: no store, then the store made by the daemon; rows read back with sqlite3', async () => {
  const sql = (query) => execFileSync('sqlite3', ['-readonly', userStore, query], { encoding: 'utf8' }).trim();
  await readLog();
  addon.initMetrics();
  addon.recordMetric('AGENT_START');  // dropped: no recorder
  assert.match((await readLog()).join('\n'),
    /WARN .*GUI metrics initialization skipped error=metrics store not found \(daemon not running\?\)/);

  execFileSync(process.env.PELLUX_MAKE_USER_STORE);
  assert.equal(addon.initMetrics(), undefined);
  assert.deepEqual(await readLog(), []);
  addon.recordMetric('AGENT_START');
  addon.recordMetric('AGENT_START');
  addon.recordCrashLog('renderer', '');
  addon.recordCrashLog('main', 'TypeError: boom');
  const unknown = ['agent_start', 'application_crash', `\t${'x'.repeat(70)}`];
  for (const name of unknown) addon.recordMetric(name);
  assert.throws(() => addon.recordMetric(7), { code: 'StringExpected' });
  assert.throws(() => addon.recordCrashLog('main'), { code: 'StringExpected' });

  assert.equal(sql('SELECT value, count FROM metric_events_agg WHERE metric_id = 746121769'), '2.0|2');
  assert.equal(sql('SELECT COUNT(*) FROM metric_events_agg'), '1');
  assert.equal(sql("SELECT json_extract(fields_json, '$.process') || '|' || json_extract(fields_json, '$.message') "
    + 'FROM analytics_events ORDER BY id'), 'renderer|\nmain|TypeError: boom');

  const warned = (await readLog()).filter((l) => l.includes('Unknown metric event from GUI'));
  assert.deepEqual(warned.map((l) => l.slice(l.indexOf('event=') + 6)),
    ['agent_start', 'application_crash', 'x'.repeat(63)]);
  assert.ok(warned.every((l) => / WARN /.test(l)));
});

test('the host quitting right after a line: the line is in the file', () => {
  // The writer gathers lines for a while once woken; the module's writers are
  // never stopped, so the end of the process itself must see them written.
  const ends = {
    'process.exit': 'process.exit(0);',
    'the event loop running out': '',
    'an exit in a timer': 'setTimeout(() => process.exit(0), 1);',
  };
  for (const [how, end] of Object.entries(ends)) {
    const prefix = `ovra_vpn_client_gui_quit_${how.replaceAll(/[^a-z]/g, '_')}`;
    const child = spawnSync(process.execPath, ['-e', `
      const addon = require(${JSON.stringify(addonPath)});
      addon.initGuiLogging(${JSON.stringify(prefix)});
      for (let i = 0; i < 100; i++) addon.logMessage('info', 'line ' + i);
      addon.logMessage('error', 'last words');
      ${end}`], { encoding: 'utf8' });
    assert.equal(child.status, 0, `${how}: ${child.stderr}`);
    const text = logText(prefix);
    assert.equal(text.match(/ line \d+\n/g)?.length, 100, `${how}: ${text}`);
    assert.match(text, / ERROR .* last words\n/, how);
  }
});

test('initGuiLogging again and initCrashReporter: no effect the script sees, nothing thrown', () => {
  const child = spawnSync(process.execPath, ['-e', `
    const addon = require(${JSON.stringify(addonPath)});
    addon.initCrashReporter(); addon.initCrashReporter();
    addon.initGuiLogging('ovra_vpn_client_gui_child');
    addon.initGuiLogging('ovra_vpn_client_gui_child_again');
    process.stdout.write('went on');`], { encoding: 'utf8' });
  assert.equal(child.status, 0);
  assert.equal(child.stdout, 'went on');
  assert.equal(child.stderr, 'WARNING: Logging has already been set up in this process\n');
});
