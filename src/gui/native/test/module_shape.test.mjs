// What a script sees right after loading the add-on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { addon, addonPath, DaemonClientWrapper } from './addon_and_daemon.mjs';

// In the order the module defines them.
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

test('exports: the module functions in their order, then the class', () => {
  assert.deepEqual(Object.getOwnPropertyNames(addon), [...MODULE_FUNCTIONS, 'DaemonClientWrapper']);
  for (const name of MODULE_FUNCTIONS) {
    assert.equal(typeof addon[name], 'function', name);
    assert.equal(addon[name].name, name);
  }
  assert.equal(typeof DaemonClientWrapper, 'function');
  assert.equal(DaemonClientWrapper.name, 'DaemonClientWrapper');
});

test('prototype: the methods in code-point order, writable, enumerable and configurable', () => {
  const proto = DaemonClientWrapper.prototype;
  const names = Object.getOwnPropertyNames(proto).filter((n) => n !== 'constructor');
  assert.deepEqual(names, METHODS);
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
