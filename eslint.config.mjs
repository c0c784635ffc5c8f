// ESLint for the page, the engine adjustments, the tests and the benches.
// The page's application scripts are classic scripts sharing one global
// scope: each sees the top-level names of every other script as globals.
import { readdirSync, readFileSync } from 'node:fs'
import js from '@eslint/js'
import globals from 'globals'

const APP_DIR = 'ui/app'
const TOP_LEVEL_NAME = /^(?:async\s+)?(?:function\*?|const|let|var|class)\s+([A-Za-z_$][\w$]*)/gm

function topLevelNames(file) {
  const names = new Set()
  for (const match of readFileSync(file, 'utf8').matchAll(TOP_LEVEL_NAME)) names.add(match[1])
  return names
}

const appScripts = readdirSync(APP_DIR)
  .filter(name => /^\d\d-.*\.js$/.test(name))
  .map(name => ({ file: `${APP_DIR}/${name}`, names: topLevelNames(`${APP_DIR}/${name}`) }))

// Globals the page receives from outside its own scripts.
const PAGE_GLOBALS = {
  MindMap: 'readonly',
  pluginThemeList: 'readonly',
  S9Spline: 'readonly',
  DOMPurify: 'readonly',
  polinePicker: 'readonly',
  VelmarisFormats: 'readonly',
  VelmarisMapReader: 'readonly'
}

// One entry per application script: the names of all the other scripts.
const appScriptConfigs = appScripts.map(({ file, names }) => {
  const shared = {}
  for (const other of appScripts) {
    if (other.file === file) continue
    for (const name of other.names) if (!names.has(name)) shared[name] = 'writable'
  }
  return { files: [file], languageOptions: { globals: shared } }
})

// Functions that tests run inside the page see the page's names.
const pageNamesForTests = { ...PAGE_GLOBALS, engineTest: 'readonly', __exportDebug: 'readonly', bareMap: 'readonly' }
for (const { names } of appScripts) for (const name of names) pageNamesForTests[name] = 'writable'

export default [
  { ignores: ['build/**', 'node_modules/**', 'test-results/**'] },
  js.configs.recommended,
  {
    rules: {
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }]
    }
  },
  {
    files: [`${APP_DIR}/*.js`],
    languageOptions: {
      sourceType: 'script',
      globals: { ...globals.browser, ...PAGE_GLOBALS }
    },
    rules: {
      // Top-level names are used by later scripts.
      'no-unused-vars': ['error', { vars: 'local', args: 'none', caughtErrors: 'none' }]
    }
  },
  ...appScriptConfigs,
  {
    files: ['ui/app/boot.js', 'ui/engine/**/*.js', 'ui/lib/**/*.js', 'ui/viewer/**/*.js', 'ui/formats/**/*.js',
      'ui/map-reader/**/*.js'],
    languageOptions: { sourceType: 'module', globals: { ...globals.browser } }
  },
  {
    files: ['ui/map-reader/worker.js'],
    languageOptions: { globals: { ...globals.worker } }
  },
  {
    files: ['ui/lib/**/*.js'],
    // Page libraries also load under node for their unit tests.
    languageOptions: { sourceType: 'script', globals: { module: 'readonly' } }
  },
  {
    files: ['corvel/**/*.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.browser } }
  },
  {
    files: ['tests/**/*.mjs', 'bench/**/*.mjs', 'scripts/**/*.mjs', 'cmake/**/*.mjs', '*.mjs'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser } }
  },
  {
    files: ['tests/**/*.mjs', 'bench/**/*.mjs'],
    languageOptions: { globals: pageNamesForTests }
  }
]
