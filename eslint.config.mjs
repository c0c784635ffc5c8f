// ESLint for the page, the engine adjustments, the tests and the benches.
import js from '@eslint/js'
import globals from 'globals'

// What the page receives from outside its own modules: the engine and its
// theme table (published by boot.js before the application starts) and the
// libraries loaded as classic scripts.
const PAGE_GLOBALS = {
  MindMap: 'readonly',
  pluginThemeList: 'readonly',
  DOMPurify: 'readonly',
  polinePicker: 'readonly'
}

export default [
  { ignores: ['build/**', 'node_modules/**', 'test-results/**'] },
  js.configs.recommended,
  {
    rules: {
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }]
    }
  },
  {
    files: ['ui/app/**/*.js'],
    languageOptions: { sourceType: 'module', globals: { ...globals.browser, ...PAGE_GLOBALS } }
  },
  {
    files: ['ui/engine/**/*.js', 'ui/lib/**/*.js', 'ui/viewer/**/*.js', 'ui/formats/**/*.js', 'ui/map-reader/**/*.js'],
    languageOptions: { sourceType: 'module', globals: { ...globals.browser } }
  },
  {
    files: ['ui/map-reader/worker.js'],
    languageOptions: { globals: { ...globals.worker } }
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
    // Functions that tests run inside pages: the editor's test surface, the
    // engine test page's helpers and map (an exported page's map too), and
    // what boot.js publishes.
    files: ['tests/**/*.mjs', 'bench/**/*.mjs'],
    languageOptions: {
      globals: {
        velmarisTest: 'readonly', engineTest: 'readonly', bareMap: 'readonly', mindMap: 'readonly', MindMap: 'readonly',
        pluginThemeList: 'readonly', S9Spline: 'readonly', DOMPurify: 'readonly', polinePicker: 'readonly',
        VelmarisFormats: 'readonly'
      }
    }
  }
]
