// The GTK window (WebKitGTK) against the Chromium backend: the same program,
// map and machine, one after the other. Lines: process start until the first
// map is drawn, opening a map of 10,000 nodes (from the command to the frame
// that shows it), and one edit on it (insert a child, set a text, undo, fold,
// unfold; see bench/edit.mjs). Prints the medians of both, their ratio and
// the goal of the GTK window within 1.5× of Chromium on every line.
//   xvfb-run -a node bench/gtk-vs-chromium.mjs   (a private X server is started for the GTK side)
//   BENCH_RUNS=5 BENCH_SIZE=10000
//
// Measured (3 runs, loaded 2-core machine, Xvfb): start-up 0.62× (GTK 1.7 s,
// Chromium 2.8 s); opening 10,000 nodes 1.71× (3.9 s vs 2.3 s); one edit on
// them 1.7-2.8× (95-131 ms vs 35-77 ms). Not profiled yet; what differs
// already: WebKitGTK has no requestIdleCallback, so the history's entry and
// other idle work run on a 50 ms timer there, and it draws in software.
/* global __editBench -- the page-side actions that installEditActions() puts on window */
import { spawn } from 'node:child_process'
import { mkdtemp, rm } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { endProcessGroup, hostBinary, waitFor } from '../tests/e2e/harness.mjs'
import { freePort, startGtkHost } from '../tests/e2e/gtk-harness.mjs'
import { RUNS, connectWhenReady, count, goalLine, installEditActions, makeTree, median, pageServedFrom } from './bench-kit.mjs'

const SIZE = Number(process.env.BENCH_SIZE ?? 10000)
const ACTIONS = ['insert child', 'set text', 'undo', 'fold', 'unfold']
const LIMIT_MS = 600_000
const DRAWN = "!!(window.velmarisTest && velmarisTest.mindMap && velmarisTest.mindMap.renderer.root && " +
  "!velmarisTest.mindMap.renderer.isRendering && document.querySelector('#mindMapContainer .smm-node'))"

// The page may be between documents while it is asked: a failed look counts as "not yet".
function until(what, probe) {
  return waitFor(what, () => probe().catch(() => null), { limitMs: LIMIT_MS })
}

// Opens the map `tree` and returns the time from the command to the frame
// that shows it (page side).
async function openMap(tree) {
  await __editBench.settle()
  const start = performance.now()
  const drawn = new Promise((resolve) => {
    const done = () => { velmarisTest.mindMap.off('node_tree_render_end', done); resolve() }
    velmarisTest.mindMap.on('node_tree_render_end', done)
  })
  velmarisTest.mindMap.setData(tree)
  await drawn
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
  return performance.now() - start
}

// A started program with `call(fn, arg)`, which runs the page function `fn`
// on `arg` and gives its (awaited) result, and `close()`.
async function startChromiumSide() {
  const dataDir = await mkdtemp(path.join(os.tmpdir(), 'velmaris-bench-'))
  const port = await freePort()
  const startedAt = Date.now()
  const host = spawn(hostBinary, [], {
    env: { ...process.env, LOCALAPPDATA: dataDir, VELMARIS_REMOTE_DEBUG: String(port), VELMARIS_TEST_HIDDEN: '1' },
    stdio: 'ignore', detached: true,
  })
  const browser = await connectWhenReady(port, host)
  const page = await pageServedFrom(browser, 'http://127.0.0.1:')
  await until('the drawn map', () => page.evaluate(DRAWN))
  const firstDrawn = Date.now() - startedAt
  return {
    firstDrawn,
    call: (fn, arg) => page.evaluate(`(${fn})(${JSON.stringify(arg)})`),
    async close() {
      await browser.close().catch(() => {})
      await endProcessGroup(host.pid)
      await rm(dataDir, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 })
    },
  }
}

async function startGtkSide() {
  const root = await mkdtemp(path.join(os.tmpdir(), 'velmaris-bench-gtk-'))
  const cleanups = []
  const { inspector, startedAt } = await startGtkHost({ after: (fn) => cleanups.push(fn) }, root)
  await until('the drawn map', () => inspector.evaluate(DRAWN))
  const firstDrawn = Date.now() - startedAt
  let round = 0
  return {
    firstDrawn,
    // WebKit's inspector answers an evaluation at once: a promise's result is
    // left on the page and read when it is there.
    async call(fn, arg) {
      const slot = '__benchOut' + round++
      await inspector.evaluate(`void Promise.resolve((${fn})(${JSON.stringify(arg)})).then(
        (value) => { window.${slot} = JSON.stringify({ value }) }, (error) => { window.${slot} = JSON.stringify({ error: String(error) }) })`)
      const out = JSON.parse(await until('the page result', () => inspector.evaluate(`window.${slot} || ''`)))
      if (out.error) throw new Error(out.error)
      return out.value
    },
    async close() {
      for (const fn of cleanups.reverse()) await fn()
      await rm(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 })
    },
  }
}

// Start-ups, then the open and the edits on the last one started.
async function measure(start) {
  const starts = []
  let side = null
  for (let run = 0; run < RUNS; run++) {
    if (side) await side.close()
    side = await start()
    starts.push(side.firstDrawn)
  }
  try {
    await side.call(installEditActions.toString())
    const tree = makeTree(SIZE)
    const opens = []
    for (let run = 0; run < RUNS; run++) opens.push(await side.call(openMap.toString(), tree))
    const ids = await side.call('(index) => __editBench.focus(index)', Math.floor(SIZE / 2))
    const times = Object.fromEntries(ACTIONS.map((name) => [name, []]))
    for (let run = 0; run < RUNS; run++) {
      for (const name of ACTIONS) times[name].push(await side.call('([n, u]) => __editBench.run(n, u)', [name, ids]))
    }
    return new Map([
      ['start-up to the first drawn map', median(starts)],
      [`open ${count(SIZE)} nodes`, median(opens)],
      ...ACTIONS.map((name) => [`${name} on ${count(SIZE)} nodes`, median(times[name])]),
    ])
  } finally {
    await side.close()
  }
}

const chromiumTimes = await measure(startChromiumSide)
const gtkTimes = await measure(startGtkSide)
console.log(`${'line'.padEnd(34)}${'Chromium ms'.padStart(13)}${'GTK ms'.padStart(10)}${'GTK/Chromium'.padStart(14)}`)
const ratios = []
for (const [line, chromiumMs] of chromiumTimes) {
  const gtkMs = gtkTimes.get(line)
  ratios.push([line, gtkMs / chromiumMs])
  console.log(`${line.padEnd(34)}${chromiumMs.toFixed(0).padStart(13)}${gtkMs.toFixed(0).padStart(10)}${(gtkMs / chromiumMs).toFixed(2).padStart(14)}`)
}
const [worst, ratio] = ratios.reduce((a, b) => (b[1] > a[1] ? b : a))
console.log(goalLine(`the GTK window against Chromium (worst: ${worst})`, ratio, 1.5))
