// A receiver from the npm registry (sacn) listening for lightshow's E1.31: prints "ready" once it
// listens, then one JSON object: every data packet it decoded (universe, sequence, options, sync
// universe, priority, source name, slots as hex) and how many packets it could not decode (the
// universe synchronization packets, which it does not know) or got out of order. It ends at the
// stream-terminated packets (three a universe), at PACKETS, or after SECONDS.
// Usage: node receive.mjs UNIVERSES(comma-separated) PACKETS SECONDS IFACE
import { createRequire } from "node:module";

const { Receiver } = createRequire(import.meta.url)("sacn");
const [universes, want, seconds] = [process.argv[2].split(",").map(Number), Number(process.argv[3]),
  Number(process.argv[4])];
const rx = new Receiver({ universes, reuseAddr: true, iface: process.argv[5] });
const packets = [];
let undecoded = 0, outOfOrder = 0, terminated = 0, done = false;
const finish = () => {
  if (done) return;
  done = true;
  process.stdout.write(JSON.stringify({ packets, undecoded, outOfOrder }) + "\n");
  rx.close(() => process.exit(0));
};
rx.on("packet", (p) => {
  const slots = p.payloadAsBuffer;
  packets.push({ universe: p.universe, sequence: p.sequence, options: p.options, sync: p.syncUniverse,
    priority: p.priority, source: p.sourceName, slots: slots ? slots.toString("hex") : "" });
  if (p.options & 0x40) terminated += 1;
  if (packets.length >= want || terminated >= 3 * universes.length) finish();
});
rx.on("PacketCorruption", () => { undecoded += 1; });
rx.on("PacketOutOfOrder", () => { outOfOrder += 1; });
rx.on("error", (e) => { process.stderr.write(`sacn receiver: ${e.message}\n`); process.exit(1); });
setTimeout(finish, seconds * 1000);
// After the receiver's own bind callback, which joins the groups.
rx.socket.once("listening", () => process.stdout.write("ready\n"));
