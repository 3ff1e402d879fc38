// What a script sees right after loading the add-on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { addon, addonPath, DaemonClientWrapper } from './support.mjs';

// In the order the module defines them; functions still to be built are
// simply not there yet, so the check is on the order of those present.
const MODULE_FUNCTIONS = [
  'isAdmin', 'getVersion', 'logMessage', 'initLocale', 'initMetrics', 'recordMetric', 'initGuiLogging',
  'recordCrashLog', 'startAutoUpdate', 'finishAutoUpdate', 'initCrashReporter', 'isUpdateInstalling',
  'getThirdPartyNotices', 'validateOvpnFilePath',
];
const METHODS = [
  'connectProfile', 'connectProfileWithCredentials', 'connectProfileWithCredentialsFile',
  'createConnectionProfile', 'deleteProfile', 'disconnectAll', 'disconnectProfile', 'getConnectionStatus',
  'getOpenvpnConfig', 'listConnections', 'listPreferences', 'listProfiles', 'pollDaemonState', 'putPreference',
  'sendDiagnosticLogs',
];
const BUILT_METHODS = METHODS;
// The auto-update functions come with the updater.
const BUILT_FUNCTIONS = MODULE_FUNCTIONS.filter((n) => !/AutoUpdate|UpdateInstalling/.test(n));

test('exports: the module functions in their order, then the class', () => {
  const names = Object.getOwnPropertyNames(addon);
  assert.equal(names.at(-1), 'DaemonClientWrapper');
  const functions = names.slice(0, -1);
  assert.deepEqual(functions, MODULE_FUNCTIONS.filter((n) => functions.includes(n)));
  for (const name of BUILT_FUNCTIONS) assert.ok(functions.includes(name), name);
  for (const name of functions) assert.equal(typeof addon[name], 'function', name);
  assert.equal(typeof DaemonClientWrapper, 'function');
  assert.equal(DaemonClientWrapper.name, 'DaemonClientWrapper');
});

test('prototype: the methods in code-point order, writable, enumerable and configurable', () => {
  const proto = DaemonClientWrapper.prototype;
  const names = Object.getOwnPropertyNames(proto).filter((n) => n !== 'constructor');
  assert.deepEqual(names, METHODS.filter((n) => names.includes(n)));
  for (const name of BUILT_METHODS) assert.ok(names.includes(name), name);
  assert.deepEqual([...names].sort(), names);
  for (const name of names) {
    const d = Object.getOwnPropertyDescriptor(proto, name);
    assert.deepEqual({ writable: d.writable, enumerable: d.enumerable, configurable: d.configurable, type: typeof d.value },
      { writable: true, enumerable: true, configurable: true, type: 'function' }, name);
  }
  // Enumerable, so for..in on an instance lists them too.
  const listed = [];
  for (const key in new DaemonClientWrapper()) listed.push(key);
  assert.deepEqual(listed, names);
});

test('the library exports napi_register_module_v1 and nothing else', () => {
  const defined = execFileSync('nm', ['-D', '--defined-only', addonPath], { encoding: 'utf8' })
    .split('\n').filter(Boolean).map((line) => line.split(/\s+/).at(-1));
  assert.deepEqual(defined, ['napi_register_module_v1']);
});

test('constructor: needs new, ignores arguments, contacts nothing', () => {
  assert.throws(() => DaemonClientWrapper(), { code: 'InvalidArg' });
  const w = new DaemonClientWrapper(1, 'extra', {});
  assert.ok(w instanceof DaemonClientWrapper);
  assert.deepEqual(Object.keys(w), []);
});
