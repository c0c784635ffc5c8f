// Boot module: publishes the engine, then loads the application scripts in order.
import MindMap from '/lib/simple-mind-map.js'
import { pluginThemeList } from '/lib/themes.js'

window.MindMap = MindMap
window.pluginThemeList = pluginThemeList
window.__bootErrors = []

const PARTS = ['01-core.js']

function loadScript(name) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script')
    script.src = '/app/' + name
    script.onload = resolve
    script.onerror = () => reject(new Error('load failed: ' + name))
    document.body.appendChild(script)
  })
}

for (const name of PARTS) {
  try {
    await loadScript(name)
  } catch (error) {
    window.__bootErrors.push(String(error && error.message))
  }
}
window.ipc.postMessage('ui-ready')
