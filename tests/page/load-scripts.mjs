// Loads modules of the page into one `vm` context: they are bundled as the
// build bundles the page, their exports become names of the context's global
// scope, and each one's install function runs in the given order, as start()
// runs them. The context has no DOM; it offers a controllable clock, a
// recording fetch and a recording host channel, which is enough for the page's
// logic.
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import vm from 'node:vm'
import { buildSync } from 'esbuild'

const appDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui', 'app')

// The format converters, which the page's modules import.
export const formats = await import('../../ui/formats/index.js')

// What a module's install function is called: 14-sidebar-files.js installs
// with installSidebarFiles().
export function installNameOf(file) {
  const words = file.replace(/^\d\d-/, '').replace(/\.js$/, '').split('-')
  return 'install' + words.map(word => word[0].toUpperCase() + word.slice(1)).join('')
}

// The converters stay outside the bundle: the modules get node's own copy
// through require (jszip inside them wants a real event loop).
const FORMATS_IMPORT = '../formats/index.js'

function bundleModules(names) {
  const entry = names.map((name, i) => `import * as m${i} from './${name}'`).join('\n') +
    `\nglobalThis.__pageModules = [${names.map((name, i) => 'm' + i).join(', ')}]\n`
  const result = buildSync({
    stdin: { contents: entry, resolveDir: appDir, sourcefile: 'page-modules.js' },
    bundle: true,
    format: 'iife',
    target: 'es2022',
    write: false,
    external: [FORMATS_IMPORT],
    logLevel: 'silent'
  })
  return result.outputFiles[0].text
}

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

// Loads `names` (modules of ui/app) in a fresh context. `globals` are added to
// the context before the modules run (for example a stand-in `S9Spline`).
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
    require: id => {
      if (id !== FORMATS_IMPORT) throw new Error('unexpected require: ' + id)
      return formats
    },
    // The converters themselves, for tests that compare the page with them.
    VelmarisFormats: formats,
    ...globals
  })
  context.window = context
  Object.assign(context, stubElementTarget())
  vm.runInContext(bundleModules(names), context, { filename: path.join(appDir, 'page-modules.js') })
  const modules = context.__pageModules
  delete context.__pageModules
  modules.forEach(module => {
    for (const name of Object.keys(module)) {
      Object.defineProperty(context, name, { get: () => module[name], configurable: true, enumerable: true })
    }
  })
  names.forEach((name, i) => {
    const install = modules[i][installNameOf(name)]
    if (install) install()
  })
  return {
    context,
    clock,
    fetchCalls: net.calls,
    ipcMessages,
    // Evaluates an expression in the context's global scope, where the
    // modules' exports are visible (an exported `let` with its current value).
    run: source => vm.runInContext(source, context)
  }
}
