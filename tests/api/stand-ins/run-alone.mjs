// Runs a stand-in server as a program of its own, as the host unit tests do:
// `node <stand-in>.mjs [arguments] --port-file <file>`. The port goes to that
// file as {"port":N} (written whole, then renamed into place), and the server
// runs until the file is removed or the program that started it ends. The
// file, not a pipe, carries the port: a test program running under Wine can
// start Node but cannot read its output or close its input.
import fs from 'node:fs';

export function portFileArgument(argv = process.argv) {
  const at = argv.indexOf('--port-file');
  return at < 0 ? null : argv[at + 1];
}

export function runAlone(standIn, portFile) {
  if (!portFile) throw new Error('a stand-in run on its own needs --port-file <file>');
  fs.writeFileSync(portFile + '.tmp', JSON.stringify({ port: standIn.port }));
  fs.renameSync(portFile + '.tmp', portFile);
  const parent = process.ppid;
  const watch = setInterval(() => {
    if (fs.existsSync(portFile) && process.ppid === parent) return;
    clearInterval(watch);
    standIn.close().then(() => process.exit(0));
  }, 50);
}
