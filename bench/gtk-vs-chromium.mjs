// The GTK window (WebKitGTK) against the Chromium backend: the same program,
// map and machine, one after the other. Lines: process start until the first
// map is drawn, opening a map of 10,000 nodes (from the command to the frame
// that shows it), and one edit on it (insert a child, set a text, undo, fold,
// unfold; see bench/edit.mjs). Prints the medians of both, their ratio and
// the goal of the GTK window within 1.5× of Chromium on every line.
//   xvfb-run -a node bench/gtk-vs-chromium.mjs   (a private X server is started for the GTK side)
//   BENCH_RUNS=5 BENCH_SIZE=10000
//   BENCH_GTK_VARIANT='NAME=value ...': the GTK window measured once more with
//   these environment variables (WebKit's own settings, such as
//   WEBKIT_DISABLE_COMPOSITING_MODE=1), printed as a column of its own
//   BENCH_PROFILE=1: after the timings, one more open and one more of each
//   edit under each side's profiler; prints the functions that took the most
//   time, and for WebKit its timeline's time by kind (script, style, layout,
//   paint, timers)
//
// Measured (3 runs, loaded 2-core machine, Xvfb, no GPU): with WebKit's
// compositing through a software OpenGL the edits took 1.7-12× Chromium's
// time (insert 4.6×, set text 4.1×, undo 2.4×, fold 1.7×, unfold 12×, open
// 1.7×); drawn without compositing, as the window now is on a machine
// without a GPU render node, start-up 0.57×, open 1.53×, insert 1.31×, set
// text 0.90×, undo 1.25×, fold 1.21×, unfold 1.80×. WebKitGTK also has no
// requestIdleCallback, so the history's entry and other idle work run on a
// 50 ms timer there.
/* global __editBench -- the page-side actions that installEditActions() puts on window */
import { spawn } from 'node:child_process'
import { mkdtemp, rm } from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { endProcessGroup, hostBinary, waitFor } from '../tests/e2e/harness.mjs'
import { freePort, startGtkHost } from '../tests/e2e/gtk-harness.mjs'
import { RUNS, connectWhenReady, count, goalLine, installEditActions, makeTree, median, pageServedFrom, profiled } from './bench-kit.mjs'

const SIZE = Number(process.env.BENCH_SIZE ?? 10000)
const PROFILE = process.env.BENCH_PROFILE === '1'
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
  const call = (fn, arg) => page.evaluate(`(${fn})(${JSON.stringify(arg)})`)
  return {
    firstDrawn,
    call,
    profile: (label, fn, arg) => profiled(page, 'Chromium: ' + label, () => call(fn, arg)),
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
  // WebKit's inspector answers an evaluation at once: a promise's result is
  // left on the page and read when it is there.
  async function call(fn, arg) {
    const slot = '__benchOut' + round++
    await inspector.evaluate(`void Promise.resolve((${fn})(${JSON.stringify(arg)})).then(
      (value) => { window.${slot} = JSON.stringify({ value }) }, (error) => { window.${slot} = JSON.stringify({ error: String(error) }) })`)
    const out = JSON.parse(await until('the page result', () => inspector.evaluate(`window.${slot} || ''`)))
    if (out.error) throw new Error(out.error)
    return out.value
  }
  return {
    firstDrawn,
    call,
    profile: (label, fn, arg) => profiledWebKit(inspector, 'GTK: ' + label, () => call(fn, arg)),
    async close() {
      for (const fn of cleanups.reverse()) await fn()
      await rm(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 })
    },
  }
}

// WebKit's sampling profiler and timeline over the inspector connection,
// while `work` runs: the functions with the most samples on top of the stack
// (about a millisecond each) and the timeline's own time by record type.
async function profiledWebKit(inspector, label, work) {
  const records = []
  let samples = null
  inspector.on('Timeline.eventRecorded', ({ record }) => records.push(record))
  const complete = new Promise((resolve) => inspector.on('ScriptProfiler.trackingComplete', resolve))
  await inspector.send('Timeline.enable')
  await inspector.send('ScriptProfiler.startTracking', { includeSamples: true })
  await inspector.send('Timeline.start')
  const result = await work()
  await inspector.send('Timeline.stop')
  await inspector.send('ScriptProfiler.stopTracking')
  // The samples come once the profiler has stopped; none after a while means none.
  samples = (await Promise.race([complete, sleep(20_000).then(() => ({}))])).samples
  await inspector.send('Timeline.disable')
  const selfByName = new Map()
  for (const trace of samples?.stackTraces ?? []) {
    const top = trace.stackFrames[0]
    const key = top ? `${top.name || '(anonymous)'} ${String(top.url).split('/').pop()}:${top.line}:${top.column}` : '(native or idle)'
    selfByName.set(key, (selfByName.get(key) ?? 0) + 1)
  }
  const byType = new Map()
  // Times are in seconds, on the record or in its data.
  const span = (record) => ((record.endTime ?? record.data?.endTime) - (record.startTime ?? record.data?.startTime)) * 1000
  const visit = (record) => {
    const children = record.children ?? []
    const own = span(record) - children.reduce((sum, child) => sum + span(child), 0)
    if (Number.isFinite(own)) byType.set(record.type, (byType.get(record.type) ?? 0) + own)
    children.forEach(visit)
  }
  records.forEach(visit)
  console.log(`profile of ${label} (${samples?.stackTraces?.length ?? 0} samples, ${records.length} timeline records):`)
  if (records.length) console.log('  a record:', JSON.stringify(records[0]).slice(0, 300))
  for (const [key, n] of [...selfByName].sort((a, b) => b[1] - a[1]).slice(0, 12)) console.log(`  ${String(n).padStart(6)} samples  ${key}`)
  console.log('  timeline, own time by kind:')
  for (const [type, ms] of [...byType].sort((a, b) => b[1] - a[1]).slice(0, 10)) console.log(`  ${ms.toFixed(1).padStart(9)} ms  ${type}`)
  return result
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
    if (PROFILE) {
      await side.profile(`open ${count(SIZE)} nodes`, openMap.toString(), tree)
      const again = await side.call('(index) => __editBench.focus(index)', Math.floor(SIZE / 2))
      for (const name of ACTIONS) {
        await side.call('() => __editBench.settle()')
        await side.profile(`${name} on ${count(SIZE)} nodes`, '([n, u]) => __editBench.run(n, u, true)', [name, again])
      }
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

// The GTK side with the variables of BENCH_GTK_VARIANT set while its hosts start.
async function startGtkVariant() {
  const pairs = String(process.env.BENCH_GTK_VARIANT).split(/\s+/).filter(Boolean).map((pair) => pair.split('='))
  const saved = pairs.map(([name]) => [name, process.env[name]])
  for (const [name, value] of pairs) process.env[name] = value
  try {
    return await startGtkSide()
  } finally {
    for (const [name, value] of saved) {
      if (value === undefined) delete process.env[name]
      else process.env[name] = value
    }
  }
}

const chromiumTimes = await measure(startChromiumSide)
const gtkTimes = await measure(startGtkSide)
const variantTimes = process.env.BENCH_GTK_VARIANT ? await measure(startGtkVariant) : null
if (variantTimes) console.log(`variant: ${process.env.BENCH_GTK_VARIANT}`)
console.log(`${'line'.padEnd(34)}${'Chromium ms'.padStart(13)}${'GTK ms'.padStart(10)}${'GTK/Chromium'.padStart(14)}` +
  (variantTimes ? `${'variant ms'.padStart(12)}${'variant/Chromium'.padStart(18)}` : ''))
const ratios = []
for (const [line, chromiumMs] of chromiumTimes) {
  const gtkMs = gtkTimes.get(line)
  ratios.push([line, gtkMs / chromiumMs])
  const variantMs = variantTimes && variantTimes.get(line)
  console.log(`${line.padEnd(34)}${chromiumMs.toFixed(0).padStart(13)}${gtkMs.toFixed(0).padStart(10)}${(gtkMs / chromiumMs).toFixed(2).padStart(14)}` +
    (variantTimes ? `${variantMs.toFixed(0).padStart(12)}${(variantMs / chromiumMs).toFixed(2).padStart(18)}` : ''))
}
const [worst, ratio] = ratios.reduce((a, b) => (b[1] > a[1] ? b : a))
console.log(goalLine(`the GTK window against Chromium (worst: ${worst})`, ratio, 1.5))
