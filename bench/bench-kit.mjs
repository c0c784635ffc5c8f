// What the benches share: medians, the generated trees they draw, and the
// page-side wait for a drawing to reach the screen.
import { readFile } from 'node:fs/promises'
import { chromium } from 'playwright-core'

export const RUNS = Number(process.env.BENCH_RUNS ?? 3)

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

// The median of RUNS timings, each taken by `measure`.
export async function medianOf(measure, runs = RUNS) {
  const times = []
  for (let i = 0; i < runs; i++) times.push(await measure())
  return median(times)
}

// A tree of `count` nodes, 8 children per node, breadth first: node k's
// children are 8k+1 … 8k+8, its parent (k-1)/8 rounded down.
export function makeTree(count) {
  const root = { data: { text: 'Root' }, children: [] }
  const queue = [root]
  for (let made = 1; made < count;) {
    const parent = queue.shift()
    for (let i = 0; i < 8 && made < count; i++, made++) {
      const child = { data: { text: 'Node ' + made }, children: [] }
      parent.children.push(child)
      queue.push(child)
    }
  }
  return root
}

// Sizes as the benches print them: 10,000.
export const count = (n) => n.toLocaleString('en-US')

// One goal line: the measure, its ratio and the goal it is held against.
export function goalLine(what, ratio, limit) {
  const verdict = ratio <= limit ? 'met' : 'NOT met'
  return `goal: ${what}: ${ratio.toFixed(2)}× (goal ≤ ${limit}×, ${verdict})`
}

// The functions that took the most time, by self time, in a profile of the
// DevTools `Profiler` domain: [{ name, where, ms }].
export function topCosts(profile, limit = 12) {
  const byNode = new Map(profile.nodes.map((node) => [node.id, node]))
  const self = new Map()
  const deltas = profile.timeDeltas
  for (let i = 0; i < profile.samples.length; i++) {
    const frame = byNode.get(profile.samples[i]).callFrame
    const key = `${frame.functionName || '(anonymous)'} ${frame.url.split('/').pop()}:${frame.lineNumber + 1}:${frame.columnNumber + 1}`
    self.set(key, (self.get(key) ?? 0) + (deltas[i + 1] ?? 0) / 1000)
  }
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, limit).map(([key, ms]) => ({ key, ms }))
}

// The callers of the functions named by the top `limit` self-time keys of
// `topCosts`, each as its chain of callers (up to `depth` frames) by the time
// spent under that chain: { key: [{ chain, ms }] }.
export function topCallers(profile, keys, depth = 4) {
  const byNode = new Map(profile.nodes.map((node) => [node.id, node]))
  const parentOf = new Map()
  for (const node of profile.nodes) for (const child of node.children ?? []) parentOf.set(child, node.id)
  const name = (frame) => `${frame.functionName || '(anonymous)'} ${frame.url.split('/').pop()}:${frame.lineNumber + 1}:${frame.columnNumber + 1}`
  const wanted = new Set(keys)
  const chains = new Map()
  for (let i = 0; i < profile.samples.length; i++) {
    const id = profile.samples[i]
    const key = name(byNode.get(id).callFrame)
    if (!wanted.has(key)) continue
    const chain = []
    for (let up = parentOf.get(id); up !== undefined && chain.length < depth; up = parentOf.get(up)) chain.push(name(byNode.get(up).callFrame))
    const byChain = chains.get(key) ?? new Map()
    const text = chain.join(' < ')
    byChain.set(text, (byChain.get(text) ?? 0) + (profile.timeDeltas[i + 1] ?? 0) / 1000)
    chains.set(key, byChain)
  }
  return Object.fromEntries([...chains].map(([key, byChain]) => [key, [...byChain].sort((a, b) => b[1] - a[1]).slice(0, 3).map(([chain, ms]) => ({ chain, ms }))]))
}

// Runs `work` under the page's CPU profiler and prints its top costs, with
// the callers of the three largest.
export async function profiled(page, label, work) {
  const session = await page.context().newCDPSession(page)
  await session.send('Profiler.enable')
  await session.send('Profiler.setSamplingInterval', { interval: 200 })
  await session.send('Profiler.start')
  const result = await work()
  const { profile } = await session.send('Profiler.stop')
  await session.detach()
  console.log(`profile of ${label}:`)
  const costs = topCosts(profile)
  for (const { key, ms } of costs) console.log(`  ${ms.toFixed(1).padStart(9)} ms  ${key}`)
  const callers = topCallers(profile, costs.slice(0, 3).map(({ key }) => key))
  for (const [key, chains] of Object.entries(callers)) {
    console.log(`  called as ${key}:`)
    for (const { chain, ms } of chains) console.log(`    ${ms.toFixed(1).padStart(9)} ms  < ${chain}`)
  }
  return result
}

// The resident memory of the browser's renderer processes, sampled while
// `work` runs: the peak of the renderer whose memory rose most during it
// (the page doing the work) and its memory before, in bytes, beside the
// work's result.
export async function peakRendererMemory(browser, work) {
  const session = await browser.newBrowserCDPSession()
  const { processInfo } = await session.send('SystemInfo.getProcessInfo')
  await session.detach()
  const pids = processInfo.filter((info) => info.type === 'renderer').map((info) => info.id)
  const rss = async (pid) => {
    try {
      const status = await readFile(`/proc/${pid}/status`, 'utf8')
      return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) * 1024
    } catch {
      return 0
    }
  }
  const start = new Map()
  const peak = new Map()
  for (const pid of pids) start.set(pid, await rss(pid))
  let running = true
  const sampler = (async () => {
    while (running) {
      for (const pid of pids) peak.set(pid, Math.max(peak.get(pid) ?? 0, await rss(pid)))
      await new Promise((resolve) => setTimeout(resolve, 50))
    }
  })()
  try {
    const result = await work()
    running = false
    await sampler
    let busiest = null
    for (const pid of pids) {
      const rise = (peak.get(pid) ?? 0) - start.get(pid)
      if (busiest === null || rise > busiest.rise) busiest = { rise, bytes: peak.get(pid) ?? 0, before: start.get(pid) }
    }
    return { result, bytes: busiest ? busiest.bytes : 0, before: busiest ? busiest.before : 0 }
  } finally {
    running = false
    await sampler
  }
}

// The program's browser over DevTools once it listens on `port`.
export async function connectWhenReady (port, host) {
  for (;;) {
    if (host.exitCode !== null || host.signalCode !== null) throw new Error(`the program ended before its view started (${host.exitCode ?? host.signalCode})`)
    try {
      return await chromium.connectOverCDP(`http://127.0.0.1:${port}`)
    } catch {
      await new Promise(resolve => setTimeout(resolve, 10))
    }
  }
}

// The browser's page whose address starts with `prefix`, once it is there.
export async function pageServedFrom (browser, prefix) {
  for (;;) {
    for (const context of browser.contexts()) {
      for (const page of context.pages()) if (page.url().startsWith(prefix)) return page
    }
    await new Promise(resolve => setTimeout(resolve, 10))
  }
}

// The edit actions of the benches, put on the page as window.__editBench: an
// action's time runs from its command to the frame that shows its result.
export function installEditActions() {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
  // Renders, the history's entry (taken when idle) and the outline's
  // rebuild (300 ms after a change) of the last edit are over: an edit's time
  // is its own.
  async function settle() {
    await velmarisTest.waitRenderIdle(600000)
    await new Promise((resolve) => setTimeout(resolve, 400))
    await velmarisTest.waitRenderIdle(600000)
    while (velmarisTest.mindMap.command.__dxHistoryPending) await frame()
    await frame()
  }
  // The tree is made breadth first: node k is the k-th in that order.
  function nodeAt(index) {
    const queue = [velmarisTest.mindMap.renderer.root]
    for (let i = 0; i < queue.length; i++) {
      if (i === index) return queue[i]
      queue.push(...queue[i].children)
    }
    return null
  }
  function findUid(uid) {
    return velmarisTest.mindMap.renderer.findNodeByUid(uid)
  }
  let round = 0
  const actions = {
    'insert child': (node) => velmarisTest.mindMap.execCommand('INSERT_CHILD_NODE', false, [node], { text: 'Added ' + round }),
    'set text': (node) => velmarisTest.mindMap.execCommand('SET_NODE_TEXT', node, 'Edited ' + round),
    undo: () => velmarisTest.mindMap.execCommand('BACK'),
    fold: (node, parent) => velmarisTest.mindMap.execCommand('SET_NODE_EXPAND', parent, false),
    unfold: (node, parent) => velmarisTest.mindMap.execCommand('SET_NODE_EXPAND', parent, true),
  }
  window.__editBench = {
    settle,
    async focus(index) {
      await settle()
      const node = nodeAt(index)
      if (!node) throw new Error('no node ' + index)
      velmarisTest.mindMap.renderer.moveNodeToCenter(node, false)
      await settle()
      return [node.getData('uid'), node.parent.getData('uid')]
    },
    // `settled`: the caller has just waited for the page to settle (a profile
    // then holds the action alone).
    async run(name, [uid, parentUid], settled = false) {
      if (!settled) await settle()
      const node = findUid(uid)
      const parent = findUid(parentUid)
      if (!parent || (!node && name !== 'unfold')) throw new Error('target gone before ' + name)
      round++
      const start = performance.now()
      const drawn = new Promise((resolve) => {
        const done = () => { velmarisTest.mindMap.off('node_tree_render_end', done); resolve() }
        velmarisTest.mindMap.on('node_tree_render_end', done)
      })
      actions[name](node, parent)
      await drawn
      await frame()
      return performance.now() - start
    },
  }
}
