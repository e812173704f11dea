// A third-party JSON-RPC 2.0 library (npm json-rpc-2.0, pinned in package.json) as the host of a
// daemon started as a child process on pipes: string ids, a notification, a request over the line
// limit and a batch, beside an ordinary request and a host request the library itself answers.
// Usage: node json_rpc_2_0_host.mjs <daemon binary>. Exits 0 when every check holds.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";

let rpc;
try {
  rpc = await import("json-rpc-2.0");
} catch (e) {
  console.error("json-rpc-2.0 is not installed here: run scripts/setup (" + e.message + ")");
  process.exit(1);
}
const { JSONRPCClient, JSONRPCServer, JSONRPCServerAndClient, JSONRPCErrorException } = rpc;

const daemon = spawn(process.argv[2], [], { stdio: ["pipe", "pipe", "inherit"] });
const exited = new Promise((resolve) => daemon.on("exit", (code, signal) => resolve({ code, signal })));

let counter = 0;
const peer = new JSONRPCServerAndClient(
  new JSONRPCServer(),
  // String ids, as many clients make them.
  new JSONRPCClient((payload) => {
    daemon.stdin.write(JSON.stringify(payload) + "\n");
  }, () => `req-${++counter}`),
);
peer.addMethod("host.readFile", ({ path }) => ({ text: `text of ${path}` }));

// Every line the daemon writes, as written; a reply with a null id answers no pending request of
// the library, so it is handed to the batch check instead.
const replies = [];
let nullIdReply;
const nullIdReplied = new Promise((resolve) => (nullIdReply = resolve));
createInterface({ input: daemon.stdout, crlfDelay: Infinity }).on("line", (line) => {
  const message = JSON.parse(line);
  if (!("method" in message)) replies.push(line);
  if (message.id === null) nullIdReply(message);
  peer.receiveAndSend(message);
});

async function main() {
  assert.deepEqual(await peer.request("ping", {}), { message: "pong" });

  // A turn that asks the host, which the library answers with the daemon's integer id.
  const turn = await peer.request("voice.transcript", { text: "read:notes.txt" });
  assert.deepEqual(turn, { success: true, summary: "read: text of notes.txt" });

  // Notifications are carried out and never answered: the next reply is the ping's own.
  peer.notify("ping", {});
  peer.notify("$/cancelRequest", { id: counter });
  assert.deepEqual(await peer.request("ping", {}), { message: "pong" });

  // A request over the daemon's 1 MiB line limit is refused, not left waiting.
  await assert.rejects(peer.request("ping", { pad: "x".repeat(1100000) }), (e) => {
    assert.ok(e instanceof JSONRPCErrorException);
    assert.equal(e.code, -32600);
    assert.equal(e.message, "request too large: the line limit is 1048575 bytes");
    return true;
  });

  // A batch gets one error reply with a null id.
  peer.client.requestAdvanced([
    { jsonrpc: "2.0", id: "batch-1", method: "ping", params: {} },
    { jsonrpc: "2.0", id: "batch-2", method: "ping", params: {} },
  ]);
  const refused = await nullIdReplied;
  assert.deepEqual(refused, {
    jsonrpc: "2.0",
    id: null,
    error: { code: -32600, message: "batch requests are not supported" },
  });
  peer.rejectAllPendingRequests("the batch was refused");

  assert.deepEqual(await peer.request("ping", {}), { message: "pong" });
  daemon.stdin.end();
  const end = await exited;
  assert.deepEqual(end, { code: 0, signal: null });
  // One line for each request and one for the batch: nothing for the notifications.
  assert.equal(replies.length, 6, replies.join("\n"));
  assert.ok(replies[0].startsWith('{"jsonrpc":"2.0","id":"req-1","result"'), replies[0]);
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e);
    daemon.kill();
    process.exit(1);
  },
);
