// Checks our .proto files and generated code against @grpc/proto-loader, an
// implementation we did not write: the same bytes must mean the same values
// in both directions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(path.join(process.env.PELLUX_SOURCE_DIR, 'package.json'));
const protoLoader = require('@grpc/proto-loader');

const codec = process.env.PELLUX_CONTRACT_CODEC;
const src = path.join(process.env.PELLUX_SOURCE_DIR, 'src');
const options = { keepCase: true, longs: String, enums: Number, defaults: false, oneofs: false };
const daemon = protoLoader.loadSync(path.join(src, 'daemon_contract/pellux.proto'), options);
const agent = protoLoader.loadSync(path.join(src, 'agent_contract/agent.proto'), options);

const cpp = (mode, type, input) => execFileSync(codec, [mode, type], { input });

// Wire bytes written by proto-loader, decoded by our generated code.
function cppDecode(type, bytes) {
  return JSON.parse(cpp('decode', type, bytes).toString('utf8'));
}

const connectRequest = {
  profile_name: 'work',
  credentials: { username: 'alice', password: 's3cret', mfa_code: '123456' },
};

const statusRecord = {
  profile_name: 'work',
  state: 2,
  last_updated_at: '1700000000',
  saml_url: 'https://idp.example/login',
  error_code: 0x1000001a,
  error_details: { reason: 'bad password' },
  warnings: [{ code: 0x1000002a, details: { host: 'vpn.example' } }],
  user: 'alice',
  login_banner: 'Welcome',
};

const pollStateResponse = {
  connections: [statusRecord],
  profiles: [{
    profile_name: 'work', user: 'alice', auth_type: 'saml', imported_at: '1699999999',
    available: true, credentials_file_path: '/tmp/creds', kelv_endpoint_region: 'eu-west-1',
    posture_enabled: true,
  }],
  preferences: { enable_telemetry: true, enable_user_profile_management: true, max_connections: 3 },
  profile_connections: [{ profile_name: 'work', connection: statusRecord }],
};

const collectPostureResponse = {
  results: [
    { provider: 1, token: 'eyJhbGciOi.payload.sig' },
    { provider: 2, error_code: 1, details: { timeout_ms: '5000' } },
    { provider: 3, error_code: 2, details: { reason: 'not_installed' } },
  ],
};

const method = (pkg, name) => pkg[name];
const StartConnection = method(daemon, 'pellux.PelluxDaemon').StartConnection;
const PollState = method(daemon, 'pellux.PelluxDaemon').PollState;
const CollectPosture = method(agent, 'agent.AgentService').CollectPosture;

// Our JSON printer writes int64 as strings and omits defaults, as loaded above.
test('a ConnectRequest with credentials and an MFA code reads the same in C++', () => {
  const bytes = StartConnection.requestSerialize(connectRequest);
  assert.deepEqual(cppDecode('pellux.ConnectRequest', bytes), connectRequest);
});

test('an MFA code that is present but empty survives the trip', () => {
  const request = { profile_name: 'p', credentials: { username: 'u', mfa_code: '' } };
  const bytes = StartConnection.requestSerialize(request);
  const back = StartConnection.requestDeserialize(cpp('encode', 'pellux.ConnectRequest', JSON.stringify(request)));
  assert.deepEqual(Buffer.from(cpp('encode', 'pellux.ConnectRequest', JSON.stringify(request))), Buffer.from(bytes));
  assert.equal(back.credentials.mfa_code, '');
});

test('a PollStateResponse with every record reads the same in both directions', () => {
  const jsBytes = PollState.responseSerialize(pollStateResponse);
  assert.deepEqual(cppDecode('pellux.PollStateResponse', jsBytes), pollStateResponse);
  const cppBytes = cpp('encode', 'pellux.PollStateResponse', JSON.stringify(pollStateResponse));
  assert.deepEqual(PollState.responseDeserialize(cppBytes), pollStateResponse);
});

test('a CollectPostureResponse with details reads the same in both directions', () => {
  const jsBytes = CollectPosture.responseSerialize(collectPostureResponse);
  assert.deepEqual(cppDecode('agent.CollectPostureResponse', jsBytes), collectPostureResponse);
  const cppBytes = cpp('encode', 'agent.CollectPostureResponse', JSON.stringify(collectPostureResponse));
  assert.deepEqual(CollectPosture.responseDeserialize(cppBytes), collectPostureResponse);
});

test('method paths are the contract\'s', () => {
  assert.equal(StartConnection.path, '/pellux.PelluxDaemon/StartConnection');
  assert.equal(CollectPosture.path, '/agent.AgentService/CollectPosture');
  assert.equal(Object.keys(method(daemon, 'pellux.PelluxDaemon')).length, 13);
});
