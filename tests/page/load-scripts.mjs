// Loads the page's classic scripts into one `vm` context, the way the browser
// runs them: strict scripts sharing one global scope, in the given order.
// The context has no DOM; it offers a controllable clock, a recording fetch and
// a recording host channel, which is enough for the page's logic.
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import vm from 'node:vm'

const appDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui', 'app')

// The format converters, which the page loads as the bundle /lib/formats.js.
export const formats = await import('../../ui/formats/index.js')

// Every node of a document tree, each before its children, in document order.
export function flattenTree(tree) {
  const out = []
  const stack = [tree]
  while (stack.length) {
    const node = stack.pop()
    out.push(node)
    for (let i = node.children.length - 1; i >= 0; i--) stack.push(node.children[i])
  }
  return out
}

// Timers that run only when the test moves the clock forward.
export function createClock(start = 1_700_000_000_000) {
  let now = start
  let nextId = 1
  const timers = new Map()
  const schedule = (fn, ms, args, every) => {
    const id = nextId++
    timers.set(id, { id, fn, args, due: now + Math.max(0, Number(ms) || 0), every })
    return id
  }
  const clock = {
    now: () => now,
    pending: () => timers.size,
    setTimeout: (fn, ms, ...args) => schedule(fn, ms, args, 0),
    setInterval: (fn, ms, ...args) => schedule(fn, ms, args, Math.max(1, Number(ms) || 0)),
    clearTimeout: id => { timers.delete(id) },
    requestAnimationFrame: fn => schedule(() => fn(now), 16, [], 0),
    cancelAnimationFrame: id => { timers.delete(id) },
    // Moves time forward by `ms`, running every timer that falls due on the way.
    tick(ms) {
      const end = now + ms
      for (;;) {
        let next = null
        for (const t of timers.values()) {
          if (t.due <= end && (!next || t.due < next.due || (t.due === next.due && t.id < next.id))) next = t
        }
        if (!next) break
        now = next.due
        if (next.every) next.due += next.every
        else timers.delete(next.id)
        next.fn(...next.args)
      }
      now = end
    }
  }
  clock.clearInterval = clock.clearTimeout
  return clock
}

// A fetch that records each request and answers through `respond(url, opts)`,
// which returns { status, body } (body: object, text or undefined).
export function createFetch(respond = () => ({ status: 200, body: { ok: true } })) {
  const calls = []
  const fetch = async (url, opts = {}) => {
    calls.push({ url: String(url), opts })
    const { status = 200, body } = (await respond(String(url), opts)) || {}
    const text = body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body)
    return {
      ok: status >= 200 && status < 300,
      status,
      json: async () => JSON.parse(text),
      text: async () => text
    }
  }
  return { fetch, calls }
}

function stubElementTarget() {
  return { addEventListener() {}, removeEventListener() {} }
}

// Runs `names` (files of ui/app) in a fresh context. `globals` are added to the
// context before the scripts run (for example a stand-in `S9Spline`).
export function loadPageScripts(names, { globals = {}, respond } = {}) {
  const clock = createClock()
  const net = createFetch(respond)
  const ipcMessages = []
  const document = Object.assign(stubElementTarget(), {
    getElementById: () => null,
    body: { classList: { add() {}, remove() {}, toggle() {} } },
    fullscreenElement: null
  })
  const context = vm.createContext({
    console,
    document,
    location: { href: 'http://127.0.0.1:3461/', origin: 'http://127.0.0.1:3461' },
    URL,
    TextEncoder,
    btoa,
    atob,
    Blob,
    fetch: net.fetch,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    setInterval: clock.setInterval,
    clearInterval: clock.clearInterval,
    requestAnimationFrame: clock.requestAnimationFrame,
    cancelAnimationFrame: clock.cancelAnimationFrame,
    innerWidth: 1280,
    innerHeight: 720,
    ipc: Object.freeze({ postMessage: message => ipcMessages.push(String(message)) }),
    VelmarisFormats: formats,
    ...globals
  })
  context.window = context
  Object.assign(context, stubElementTarget())
  for (const name of names) {
    const file = path.join(appDir, name)
    vm.runInContext(readFileSync(file, 'utf8'), context, { filename: file })
  }
  return {
    context,
    clock,
    fetchCalls: net.calls,
    ipcMessages,
    // Evaluates an expression in the page's global scope (top-level const and
    // let bindings are visible there, as in the browser).
    run: source => vm.runInContext(source, context)
  }
}
