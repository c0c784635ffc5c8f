// The page's only module script. It publishes the engine for the classic
// application scripts (which can only read globals), loads the palette picker,
// the HTML sanitiser and the format converters, then runs the application
// scripts strictly one after the other. When anything fails, the error is
// shown over the whole window and the host is still told that the page is
// ready, so the window appears.

const PARTS = [
  '01-core.js',
  '02-theme.js',
  '04-map-file.js',
  '05-formats.js',
  '05-save-prompts.js',
  '05-lossy-save.js',
  '05-dorvex.js',
  '05-file-progress.js',
  '05-open-save.js',
  '05-export.js',
  '06-snapshot.js',
  '07-paste.js',
  '08-editors.js',
  '09-assoc-line.js',
  '10-assoc-route.js',
  '11-structural.js',
  '12-line-style.js',
  '13-image-export.js',
  '13-print.js',
  '13-search.js',
  '13-presentation.js',
  '14-sidebar-scrollbars.js',
  '14-sidebar.js',
  '14-outline.js',
  '15-sidebar-files.js',
  '16-sidebar-lib.js',
  '17-window.js',
  '18-canvas-menu.js',
  '19-settings.js',
  '20-poline-colour.js',
  '20-palettes.js',
  '20-poline-panel.js',
  '21-key-nav.js',
  '21-keymap.js',
  '21-fold.js',
  '21-key-actions.js',
  '21-keymap-editor.js',
  '22-shortcuts.js',
  '22-box-select.js',
  '23-init.js'
]

const ENGINE_URL = '/lib/simple-mind-map.js'
const THEMES_URL = '/lib/themes.js'
const SPLINE_URL = '/lib/s9.js'
const PICKER_URL = '/lib/poline-picker-0.13.1.min.js'
const SANITIZER_URL = '/lib/purify.min.js'
const FORMATS_URL = '/lib/formats.js'

const bootErrors = []
window.__bootErrors = bootErrors

class BootFailure extends Error {}

function lastSegment(url) {
  const text = String(url || '')
  return text.slice(text.lastIndexOf('/') + 1)
}

// A classic script that throws while running still fires its load event, so
// errors are collected here and checked once every script has run.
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

// The format converters publish one global, VelmarisFormats.
async function loadFormats() {
  await loadClassicScript(FORMATS_URL)
  if (!window.VelmarisFormats || typeof window.VelmarisFormats.readFreemind !== 'function') {
    throw new BootFailure('格式转换组件初始化失败')
  }
}

async function loadParts() {
  for (const name of PARTS) await loadClassicScript('/app/' + name)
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

// The initialisation of the application scripts reports its failure the same way.
window.showBootFailure = showBootFailure

async function boot() {
  window.addEventListener('error', onBootError)
  try {
    await loadEngine()
    await loadPicker()
    await loadSanitizer()
    await loadFormats()
    await loadParts()
    if (bootErrors.length) throw new BootFailure(bootErrors.join(' / '))
  } catch (error) {
    showBootFailure(error instanceof BootFailure ? error.message : String((error && error.message) || error))
  } finally {
    window.removeEventListener('error', onBootError)
  }
}

boot()
