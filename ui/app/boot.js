// The entry of the application bundle, the page's only script of its own. It
// publishes the engine, loads the palette picker and the HTML sanitiser, then
// evaluates the application's modules and runs their start(). When anything
// fails, the error is shown over the whole window and the host is still told
// that the page is ready, so the window appears.

const ENGINE_URL = '/lib/simple-mind-map.js'
const THEMES_URL = '/lib/themes.js'
const SPLINE_URL = '/lib/s9.js'
const PICKER_URL = '/lib/poline-picker-0.13.1.min.js'
const SANITIZER_URL = '/lib/purify.min.js'

const bootErrors = []
window.__bootErrors = bootErrors

class BootFailure extends Error {}

function lastSegment(url) {
  const text = String(url || '')
  return text.slice(text.lastIndexOf('/') + 1)
}

// A library's classic script that throws while running still fires its load
// event, so errors are collected here and checked once everything has run.
function onBootError(event) {
  const message = (event.error && event.error.message) || event.message || '脚本执行出错'
  bootErrors.push(message + ' @ ' + lastSegment(event.filename) + ':' + event.lineno)
}

function loadClassicScript(src) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script')
    script.src = src
    script.addEventListener('load', () => resolve(script), { once: true })
    script.addEventListener('error', () => reject(new BootFailure('脚本加载失败：' + script.src)), { once: true })
    document.head.appendChild(script)
  })
}

async function importModule(url) {
  try {
    return await import(url)
  } catch (error) {
    throw new BootFailure('模块加载失败：' + url + ' — ' + ((error && error.message) || error))
  }
}

async function loadEngine() {
  const [engine, themes] = await Promise.all([
    importModule(ENGINE_URL),
    importModule(THEMES_URL),
    importModule(SPLINE_URL)
  ])
  window.MindMap = engine.default
  window.pluginThemeList = themes.pluginThemeList
}

async function loadPicker() {
  try {
    await loadClassicScript(PICKER_URL)
  } catch (error) {
    throw new BootFailure('Poline 取色器加载失败')
  }
  if (!window.polinePicker || !window.polinePicker.Poline) throw new BootFailure('Poline 取色器初始化失败')
}

async function loadSanitizer() {
  await loadClassicScript(SANITIZER_URL)
  if (!window.DOMPurify || typeof window.DOMPurify.sanitize !== 'function') {
    throw new BootFailure('HTML 净化组件初始化失败')
  }
}

// The application's modules are part of this bundle; they are evaluated
// only here, after the libraries they use at start are in place.
async function loadApplication() {
  try {
    return await import('./23-init.js')
  } catch (error) {
    throw new BootFailure('模块加载失败：' + ((error && error.message) || error))
  }
}

function postReady() {
  if (window.ipc && typeof window.ipc.postMessage === 'function') window.ipc.postMessage('ui-ready')
}

function showBootFailure(message) {
  try {
    console.error('[boot] 初始化失败：' + message)
  } catch (ignored) {
    // Nothing can be reported when the console itself fails.
  }
  try {
    const overlay = document.createElement('div')
    overlay.id = 'bootFailure'
    overlay.setAttribute('role', 'alert')
    overlay.textContent = '初始化失败：' + message
    overlay.style.cssText =
      'position:fixed;inset:0;z-index:999;display:flex;align-items:center;justify-content:center;' +
      'box-sizing:border-box;padding:40px;text-align:center;font-size:14px;line-height:1.7;' +
      'white-space:pre-wrap;overflow-wrap:anywhere;background:var(--bg);color:var(--text)'
    document.body.appendChild(overlay)
  } catch (error) {
    console.error('[boot] 无法显示错误层：', error)
  }
  try {
    postReady()
  } catch (error) {
    console.error('[boot] 无法通知宿主：', error)
  }
}

async function boot() {
  window.addEventListener('error', onBootError)
  try {
    await loadEngine()
    await loadPicker()
    await loadSanitizer()
    const application = await loadApplication()
    if (bootErrors.length) throw new BootFailure(bootErrors.join(' / '))
    await application.start()
  } catch (error) {
    showBootFailure(error instanceof BootFailure ? error.message : String((error && error.message) || error))
  } finally {
    window.removeEventListener('error', onBootError)
  }
}

boot()
